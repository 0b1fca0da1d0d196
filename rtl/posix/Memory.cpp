#include "rtl/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace rtl {
namespace {

// The size of a huge page on x86-64 and of the usual one on ARM64.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a table is the heap's, as any other block.
constexpr std::size_t kSmallest = kHugePage / 4;

std::size_t Rounded(std::size_t ASize) { return (ASize + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateTable(std::size_t ASize) {
  // Small tables gain nothing, and would waste most of a huge page.
  if (ASize < kSmallest) return ::operator new(ASize);
  const std::size_t size = Rounded(ASize);
  if (size < ASize) throw std::bad_alloc();
  // Mapped with a huge page's room to spare, then trimmed to a range that
  // starts on a huge page's boundary, which the kernel needs to back it
  // with huge pages.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::size_t tail = start + kHugePage - aligned) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off, the range is as any other.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeTable(void* AAddress, std::size_t ASize) noexcept {
  if (!AAddress) return;
  if (ASize < kSmallest) {
    ::operator delete(AAddress);
    return;
  }
  ::munmap(AAddress, Rounded(ASize));
}

}  // namespace rtl
