// Another process that holds a file open and shares it with nobody, for the
// tool's tests under Wine: opens FILE, creates READY, and lets the file go
// once RELEASE exists (or after a minute).
//   hold-open FILE READY RELEASE
#include <windows.h>

#include "rtl/Owner.h"

namespace {
using TFileHandle = rtl::TOwner<HANDLE, ::CloseHandle, -1>;
}

int wmain(int AArgc, wchar_t** AArgv) {
  if (AArgc != 4) return 2;
  const TFileHandle held(
      CreateFileW(AArgv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) return 1;
  const TFileHandle ready(
      CreateFileW(AArgv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ready) return 1;
  for (int i = 0; i < 600 && GetFileAttributesW(AArgv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return 0;
}
