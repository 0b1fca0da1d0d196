#include "rtl/Memory.h"

namespace rtl {

// Windows gives large pages only to a process that holds the right to lock
// memory, which ours do not: the heap's pages, as for any other block.
void* AllocateTable(std::size_t ASize) { return ::operator new(ASize); }

void FreeTable(void* AAddress, std::size_t) noexcept { ::operator delete(AAddress); }

}  // namespace rtl
