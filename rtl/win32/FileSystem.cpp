// Win32 backend of the file-system layer.
#include "rtl/FileSystem.h"

#include <windows.h>

#include "rtl/Paths.h"

namespace rtl {
namespace {

bool IsDirectory(DWORD AAttributes) { return (AAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

String LongPathSafe(const String& APath) {
  // A short relative path can still grow past the limit once made full.
  const String full = ExpandFileName(APath);
  if (APath.size() < MAX_PATH && full.size() < MAX_PATH) return APath;
  return ExtendedLengthPath(full);
}

bool FileExists(const String& APath) {
  const String path = LongPathSafe(APath);
  const DWORD attributes = GetFileAttributesW(WidePtr(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return false;
    }
    // Attributes can be denied while the folder listing still shows the file.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(WidePtr(path), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return !IsDirectory(found.dwFileAttributes);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (IsDirectory(attributes)) return false;
    // A link counts only when its target can be reached.
    const HANDLE file = CreateFileW(WidePtr(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  return !IsDirectory(attributes);
}

String ExpandFileName(const String& APath) {
  if (APath.empty()) return APath;
  String full(MAX_PATH, u'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(WidePtr(APath), static_cast<DWORD>(full.size()),
                                          reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (length == 0) return APath;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: length is the size needed, NUL included
  }
}

String SysErrorMessage(unsigned long AErrorCode) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, AErrorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return String();
  String message = FromWide(text, length);
  LocalFree(text);
  return TrimSystemMessage(std::move(message));
}

TFileStream::TFileStream(const String& APath) {
  FHandle = CreateFileW(WidePtr(LongPathSafe(APath)), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) RaiseFOpenError(APath, GetLastError());
}

std::optional<TFileStream> TFileStream::OpenIfFile(const String& APath, std::size_t AFirstRead) {
  if (!FileExists(APath)) return std::nullopt;
  std::optional<TFileStream> stream(std::in_place, APath);
  if (AFirstRead != 0) stream->ReadAhead(AFirstRead);
  return stream;
}

const TFileStream::THandle TFileStream::NoHandle = INVALID_HANDLE_VALUE;

TFileStream::~TFileStream() {
  if (FHandle != NoHandle) CloseHandle(FHandle);
}

TFileStream::TReadAt TFileStream::ReadAt(std::uint64_t AOffset, void* ABuffer,
                                         std::size_t ACount) noexcept {
  // On a handle opened for synchronous access the offset in OVERLAPPED makes
  // the read positional. A read that overlaps a range that another handle
  // has locked fails whole.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(AOffset);
  at.OffsetHigh = static_cast<DWORD>(AOffset >> 32);
  DWORD read = 0;
  if (!ReadFile(FHandle, ABuffer, static_cast<DWORD>(ACount), &read, &at)) {
    const DWORD error = GetLastError();
    // Reading at or past the end is no failure.
    return {0, error == ERROR_HANDLE_EOF ? 0 : error};
  }
  return {read, 0};
}

}  // namespace rtl
