// The parts of the file-system layer that both backends share.
#include "rtl/FileSystem.h"

#include <algorithm>
#include <cstring>

#include "rtl/Exceptions.h"

namespace rtl {
namespace {

constexpr StringView SFOpenError = u"ファイル %s は開けません。 %s ";

}  // namespace

String TrimSystemMessage(String AText) {
  // Both the ASCII full stop and the ideographic one end system messages.
  while (!AText.empty() &&
         (AText.back() <= u' ' || AText.back() == u'.' || AText.back() == u'\u3002')) {
    AText.pop_back();
  }
  return AText;
}

void RaiseFOpenError(const String& APath, unsigned long AErrorCode) {
  throw EFOpenError(
      Format(SFOpenError, {ExpandFileName(APath), SysErrorMessage(AErrorCode)}), AErrorCode);
}

std::size_t TFileStream::Read(void* ABuffer, std::size_t ACount) noexcept {
  auto* out = static_cast<std::uint8_t*>(ABuffer);
  std::size_t done = 0;
  while (done < ACount) {
    if (FPosition < FWindowStart || FPosition - FWindowStart >= FWindowLength) {
      FWindowStart = FPosition;
      FWindowLength = ReadAt(FPosition, FWindow.data(), FWindow.size());
      if (FWindowLength == 0) break;
    }
    const std::size_t offset = static_cast<std::size_t>(FPosition - FWindowStart);
    const std::size_t count = std::min(ACount - done, FWindowLength - offset);
    std::memcpy(out + done, FWindow.data() + offset, count);
    done += count;
    FPosition += count;
  }
  return done;
}

bool TFileStream::Seek(std::int64_t APosition) noexcept {
  if (APosition < 0) return false;
  FPosition = static_cast<std::uint64_t>(APosition);
  return true;
}

}  // namespace rtl
