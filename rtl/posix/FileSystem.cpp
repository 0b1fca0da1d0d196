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

TFileStream::TFileStream(const String& APath) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files
  // ignore it.
  FHandle = ::open(ToSystemPath(APath).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (FHandle < 0) RaiseFOpenError(APath, static_cast<unsigned long>(errno));
}

TFileStream::~TFileStream() { ::close(FHandle); }

std::size_t TFileStream::ReadAt(std::uint64_t AOffset, void* ABuffer,
                               std::size_t ACount) noexcept {
  auto* out = static_cast<char*>(ABuffer);
  std::size_t total = 0;
  while (total < ACount) {
    const ssize_t n =
        ::pread(FHandle, out + total, ACount - total, static_cast<off_t>(AOffset + total));
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or a failure: report what arrived
    }
  }
  return total;
}

}  // namespace rtl
