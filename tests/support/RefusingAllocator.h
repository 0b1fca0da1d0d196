#pragma once
// A test program that links RefusingAllocator.cpp gets its operator new,
// which can be told to refuse large blocks: a request of at least the limit
// fails as a real shortage of memory does, with std::bad_alloc.

#include <cstddef>
#include <cstdint>

namespace testing_support {

// From now on requests of ABytes or more fail; SIZE_MAX (the start) lets
// every request through.
void RefuseAllocationsFrom(std::size_t ABytes);

// Requests of ABytes or more fail while the object lives.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(std::size_t ABytes) { RefuseAllocationsFrom(ABytes); }
  ~RefusedAllocations() { RefuseAllocationsFrom(SIZE_MAX); }
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace testing_support
