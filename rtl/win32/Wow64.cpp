#include "rtl/Wow64.h"

#include <windows.h>

namespace rtl {

void DisableWow64Redirection() {
  using Switch = BOOL(WINAPI*)(PVOID*);
  // Imported, the switch would keep the program from loading on a system
  // without it.
  const HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
  if (!kernel) return;
  const auto disable = reinterpret_cast<Switch>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")));
  PVOID previous = nullptr;
  if (disable) disable(&previous);
}

}  // namespace rtl
