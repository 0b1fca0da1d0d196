#pragma once
// Memory for the large tables that a run fills once and keeps to its end.
// Where the system has transparent huge pages, it is asked for in them: a
// table of a few megabytes is then filled at the cost of a few page faults
// instead of a thousand, which is most of what filling it costs.

#include <cstddef>
#include <new>

namespace rtl {

// Room for ASize bytes, aligned for any type; throws std::bad_alloc.
void* AllocateTable(std::size_t ASize);
// Gives back what AllocateTable(ASize) gave.
void FreeTable(void* AAddress, std::size_t ASize) noexcept;

// For a std::vector that holds such a table.
template <typename T>
struct TTableAllocator {
  using value_type = T;
  TTableAllocator() = default;
  template <typename U>
  TTableAllocator(const TTableAllocator<U>&) noexcept {}
  T* allocate(std::size_t ACount) {
    if (ACount > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateTable(ACount * sizeof(T)));
  }
  void deallocate(T* AAddress, std::size_t ACount) noexcept { FreeTable(AAddress, ACount * sizeof(T)); }
  template <typename U>
  bool operator==(const TTableAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace rtl
