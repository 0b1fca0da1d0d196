// POSIX backend of the file-system layer, for the Linux build.
#include "rtl/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace rtl {

bool FileExists(const String& APath) {
  struct stat info {};
  // stat follows links, so a dangling link fails here like a missing path.
  return ::stat(ToSystemPath(APath).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

String ExpandFileName(const String& APath) {
  std::error_code error;
  const auto full = std::filesystem::absolute(ToSystemPath(APath), error);
  return error ? APath : FromSystemPath(full.string());
}

String SysErrorMessage(unsigned long AErrorCode) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static string instead of filling buffer.
  const char* text = strerror_r(static_cast<int>(AErrorCode), buffer, sizeof buffer);
  return TrimSystemMessage(FromUtf8(text));
}

namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer; regular files
// ignore it.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Open errors that mean there is no file at the path.
bool NamesNothing(int AError) {
  return AError == ENOENT || AError == ENOTDIR || AError == ELOOP || AError == ENAMETOOLONG;
}

}  // namespace

TFileStream::TFileStream(const String& APath) {
  FHandle = ::open(ToSystemPath(APath).c_str(), kOpenFlags);
  if (FHandle < 0) RaiseFOpenError(APath, static_cast<unsigned long>(errno));
}

std::optional<TFileStream> TFileStream::OpenIfFile(const String& APath, std::size_t AFirstRead) {
  // The open comes first and answers the existence question itself in all
  // but the rare failures, so a probe costs no separate look-up of the path.
  const int handle = ::open(ToSystemPath(APath).c_str(), kOpenFlags);
  if (handle < 0) {
    const int error = errno;
    // Refused for another reason (no access, too many files open, a
    // socket): an error only when a file is really there.
    if (NamesNothing(error) || !FileExists(APath)) return std::nullopt;
    RaiseFOpenError(APath, static_cast<unsigned long>(error));
  }
  TFileStream stream(handle);
  // A directory opens for reading like a file, and refuses to be read.
  if (AFirstRead != 0) {
    const unsigned long error = stream.FetchAhead(AFirstRead).Error;
    if (error == 0) return stream;
    if (error == EISDIR) return std::nullopt;
  }
  struct stat info {};
  if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
  return stream;
}

const TFileStream::THandle TFileStream::NoHandle = -1;

TFileStream::~TFileStream() {
  if (FHandle != NoHandle) ::close(FHandle);
}

TFileStream::TReadAt TFileStream::ReadAt(std::uint64_t AOffset, void* ABuffer,
                                         std::size_t ACount) noexcept {
  // One call: a file that gives fewer bytes than asked has reached its end,
  // and asking again would only cost a call to hear it.
  for (;;) {
    const ssize_t n = ::pread(FHandle, ABuffer, ACount, static_cast<off_t>(AOffset));
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, static_cast<unsigned long>(errno)};
  }
}

}  // namespace rtl
