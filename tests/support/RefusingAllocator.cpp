#include "support/RefusingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gLimit{SIZE_MAX};

}  // namespace

void testing_support::RefuseAllocationsFrom(std::size_t ABytes) { gLimit = ABytes; }

// The array, nothrow and sized forms of the library all come here, and its
// operator delete frees what malloc gave.
void* operator new(std::size_t ASize) {
  if (ASize >= gLimit.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(ASize == 0 ? 1 : ASize)) return block;
  throw std::bad_alloc();
}
