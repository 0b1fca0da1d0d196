#pragma once
// The file-system operations of the platform layer. One interface, two
// backends: Win32 (rtl/win32) and POSIX (rtl/posix).

#include <array>

#include "rtl/Stream.h"
#include "rtl/String.h"

namespace rtl {

// True when APath names a file that is not a directory, links followed.
// A directory, a link to one, a link whose target is missing and a missing
// path are all "not found".
bool FileExists(const String& APath);

// APath made absolute against the current folder.
String ExpandFileName(const String& APath);

// The system's text for an error code, without trailing blanks, control
// characters and full stops.
String SysErrorMessage(unsigned long AErrorCode);

// A file opened for reading only, other processes still allowed to read and
// write it. Closed by the destructor.
//
// Reads are served from a small window of the file that one positional read
// fills, so the few header reads of a probe cost one system call, not one
// each; the window never grows, whatever the size of the file.
class TFileStream final : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TFileStream(const String& APath);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* ABuffer, std::size_t ACount) noexcept override;
  bool Seek(std::int64_t APosition) noexcept override;

 private:
  // Up to ACount bytes at AOffset, by the backend; 0 at the end or on failure.
  std::size_t ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) noexcept;

#ifdef _WIN32
  void* FHandle;
#else
  int FHandle;
#endif
  std::uint64_t FPosition = 0;
  std::uint64_t FWindowStart = 0;
  std::size_t FWindowLength = 0;
  std::array<std::uint8_t, 1024> FWindow;
};

// Raises the open error for APath with the system's code.
[[noreturn]] void RaiseFOpenError(const String& APath, unsigned long AErrorCode);

// A system message without its trailing blanks, control characters and full
// stops; the backends' SysErrorMessage ends with it.
String TrimSystemMessage(String AText);

}  // namespace rtl
