#include "rtl/StdOut.h"

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"

namespace rtl {

void TStdOut::WriteLn() {
  if (!FBound) {
    FHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    FBound = true;
  }
  static constexpr char kLineBreak[] = "\r\n";
  DWORD written = 0;
  if (FHandle == nullptr || FHandle == INVALID_HANDLE_VALUE ||
      !WriteFile(FHandle, kLineBreak, 2, &written, nullptr) || written != 2) {
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_INVALID_HANDLE;
    throw EInOutError(Format(u"I/O error %s: %s", {FromUtf8(std::to_string(error)),
                                                   SysErrorMessage(error)}),
                      error);
  }
}

TStdOut& StdOut() {
  static TStdOut stream;
  return stream;
}

}  // namespace rtl
