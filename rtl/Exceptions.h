#pragma once
// The errors that the platform layer raises. The program's own outcomes
// (no path, not found, cannot be determined) are values, never exceptions.

#include <exception>
#include <string>

#include "rtl/String.h"

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(String AMessage);
  const String& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  String FMessage;
  std::string FWhat;  // UTF-8 copy of the message, built once
};

// A file that exists could not be opened. ErrorCode is the system's code
// (GetLastError on Windows, errno elsewhere).
class EFOpenError : public Exception {
 public:
  EFOpenError(String AMessage, unsigned long AErrorCode)
      : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  unsigned long ErrorCode() const noexcept { return FErrorCode; }

 private:
  unsigned long FErrorCode;
};

// Standard output could not be written.
class EInOutError : public Exception {
 public:
  EInOutError(String AMessage, unsigned long AErrorCode)
      : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  unsigned long ErrorCode() const noexcept { return FErrorCode; }

 private:
  unsigned long FErrorCode;
};

}  // namespace rtl
