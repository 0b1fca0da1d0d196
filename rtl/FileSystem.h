#pragma once
// The file-system operations of the platform layer. One interface, two
// backends: Win32 (rtl/win32) and POSIX (rtl/posix).

#include <array>
#include <cstdint>
#include <optional>

#include "rtl/Stream.h"
#include "rtl/String.h"

namespace rtl {

// True when APath names a file that is not a directory, links followed.
// A directory, a link to one, a link whose target is missing and a missing
// path are all "not found".
bool FileExists(const String& APath);

// APath made absolute against the current folder.
String ExpandFileName(const String& APath);

#ifdef _WIN32
// APath as the system must be given it: a program that is not long-path
// aware reaches a path of MAX_PATH units or more (as given, or once made
// full) only through its extended-length form; shorter paths go exactly as
// given.
String LongPathSafe(const String& APath);
#endif

// The system's text for an error code, without trailing blanks, control
// characters and full stops.
String SysErrorMessage(unsigned long AErrorCode);

// A file opened for reading only, other processes still allowed to read and
// write it. Closed by the destructor.
//
// Each read asks the system for exactly the bytes it wants, so that a byte
// range that another process has locked fails only the reads that touch it.
// The one exception is a read announced by ReadAhead: its bytes come in one
// system call and serve the reads that follow.
class TFileStream final : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TFileStream(const String& APath);
  // The file at APath opened as above, or nothing when the path names no
  // file: a missing path, a directory, a link to one, a link whose target is
  // missing. Raises EFOpenError when a file is there but cannot be opened.
  // AFirstRead announces the size of the caller's first read, at offset 0,
  // as ReadAhead does: on Linux that read tells a directory by itself, so
  // the question costs no call to the system of its own.
  static std::optional<TFileStream> OpenIfFile(const String& APath, std::size_t AFirstRead = 0);
  ~TFileStream() override;
  TFileStream(TFileStream&& AOther) noexcept;
  TFileStream& operator=(TFileStream&&) = delete;

  std::size_t Read(void* ABuffer, std::size_t ACount) noexcept override;
  bool Seek(std::int64_t APosition) noexcept override;
  // Fetches up to ReadAheadLimit bytes; when that read fails (a lock over any
  // of them, say), the reads that follow go to the system one by one.
  void ReadAhead(std::size_t ACount) noexcept override;

  static constexpr std::size_t ReadAheadLimit = 256;

 private:
#ifdef _WIN32
  using THandle = void*;
#else
  using THandle = int;
#endif
  static const THandle NoHandle;  // what a moved-from stream holds
  struct TReadAt {
    std::size_t Count = 0;    // fewer than asked at the end of the file
    unsigned long Error = 0;  // the system refused the read: its error code
  };

  explicit TFileStream(THandle AHandle) noexcept : FHandle(AHandle) {}
  // Up to ACount bytes at AOffset, by the backend.
  TReadAt ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) noexcept;
  // ReadAhead, with what the system said.
  TReadAt FetchAhead(std::size_t ACount) noexcept;

  THandle FHandle;
  std::uint64_t FPosition = 0;
  // The bytes fetched ahead, and where the file is known to end because that
  // fetch came back short.
  std::uint64_t FAheadStart = 0;
  std::size_t FAheadLength = 0;
  std::uint64_t FKnownEnd = UINT64_MAX;
  std::array<std::uint8_t, ReadAheadLimit> FAhead;
};

// Raises the open error for APath with the system's code.
[[noreturn]] void RaiseFOpenError(const String& APath, unsigned long AErrorCode);

// A system message without its trailing blanks, control characters and full
// stops; the backends' SysErrorMessage ends with it.
String TrimSystemMessage(String AText);

}  // namespace rtl
