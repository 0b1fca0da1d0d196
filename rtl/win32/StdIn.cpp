#include <windows.h>

#include "rtl/StdIn.h"

namespace rtl {

TInputHandle StandardInput() noexcept { return GetStdHandle(STD_INPUT_HANDLE); }

TSequentialStream::TSequentialStream(TInputHandle AInput) noexcept : FInput(AInput) {
  if (GetFileType(FInput) != FILE_TYPE_DISK) return;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(FInput, LARGE_INTEGER{}, &at, FILE_CURRENT)) return;
  FSeekable = true;
  FBase = static_cast<std::uint64_t>(at.QuadPart);
}

TSequentialStream::TChunk TSequentialStream::ReadSource(void* ABuffer, std::size_t ACount) noexcept {
  DWORD read = 0;
  const DWORD count = ACount > 0x10000000 ? 0x10000000 : static_cast<DWORD>(ACount);
  if (ReadFile(FInput, ABuffer, count, &read, nullptr)) return {read, 0};
  const DWORD error = GetLastError();
  // The writer closed its end of the pipe: the data ends here.
  if (error == ERROR_BROKEN_PIPE) return {0, 0};
  return {0, error};
}

bool TSequentialStream::SeekSource(std::uint64_t APosition) noexcept {
  if (APosition > static_cast<std::uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(APosition);
  return SetFilePointerEx(FInput, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace rtl
