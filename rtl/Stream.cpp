#include "rtl/Stream.h"

#include <algorithm>
#include <cstring>

namespace rtl {

std::size_t TMemoryStream::Read(void* ABuffer, std::size_t ACount) noexcept {
  if (FPosition >= FSize) return 0;
  const std::size_t count = std::min<std::uint64_t>(ACount, FSize - FPosition);
  std::memcpy(ABuffer, FData + FPosition, count);
  FPosition += count;
  return count;
}

bool TMemoryStream::Seek(std::int64_t APosition) noexcept {
  if (APosition < 0) return false;
  FPosition = static_cast<std::uint64_t>(APosition);
  return true;
}

}  // namespace rtl
