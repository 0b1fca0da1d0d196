#pragma once
// The standard-output text stream of the run-time library.

#include <windows.h>

namespace rtl {

class TStdOut {
 public:
  // Writes a line break. The stream binds to the process's standard-output
  // handle at its first use and keeps it. Raises EInOutError when the line
  // break cannot be written.
  void WriteLn();

 private:
  HANDLE FHandle = nullptr;
  bool FBound = false;
};

TStdOut& StdOut();

}  // namespace rtl
