#include "rtl/StdIn.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rtl {

std::size_t TSequentialStream::Read(void* ABuffer, std::size_t ACount) noexcept {
  auto* out = static_cast<std::uint8_t*>(ABuffer);
  std::size_t done = 0;
  while (done < ACount) {
    const std::uint64_t at = FPosition + done;
    if (at < FKept.size()) {
      const std::size_t count = std::min<std::uint64_t>(ACount - done, FKept.size() - at);
      std::memcpy(out + done, FKept.data() + at, count);
      done += count;
      continue;
    }
    if (!MoveSourceTo(at)) break;
    const TChunk chunk = ReadSource(out + done, ACount - done);
    if (chunk.Error != 0) FReadError = chunk.Error;
    if (chunk.Count == 0) break;
    Keep(out + done, chunk.Count);
    FSourceAt += chunk.Count;
    done += chunk.Count;
  }
  FPosition += done;
  return done;
}

bool TSequentialStream::Seek(std::int64_t APosition) noexcept {
  if (APosition < 0) return false;
  // Nothing moves yet: a pipe is read up to a position only when a read
  // wants the bytes there.
  FPosition = static_cast<std::uint64_t>(APosition);
  return true;
}

bool TSequentialStream::MoveSourceTo(std::uint64_t AAt) noexcept {
  if (AAt == FSourceAt) return true;
  if (FSeekable) {
    if (AAt > UINT64_MAX - FBase || !SeekSource(FBase + AAt)) return false;
    FSourceAt = AAt;
    return true;
  }
  if (AAt < FSourceAt) return false;
  std::array<std::uint8_t, 64 * 1024> dropped;
  while (FSourceAt < AAt) {
    const TChunk chunk =
        ReadSource(dropped.data(), std::min<std::uint64_t>(dropped.size(), AAt - FSourceAt));
    if (chunk.Error != 0) FReadError = chunk.Error;
    if (chunk.Count == 0) return false;
    Keep(dropped.data(), chunk.Count);
    FSourceAt += chunk.Count;
  }
  return true;
}

void TSequentialStream::Keep(const std::uint8_t* ABytes, std::size_t ACount) {
  // Only a run from the start: a source that seeks has no need of it, and
  // after a jump the bytes would not be where their index says.
  if (FSeekable || FKept.size() != FSourceAt || FKept.size() >= KeepLimit) return;
  const std::size_t count = std::min(ACount, KeepLimit - FKept.size());
  FKept.insert(FKept.end(), ABytes, ABytes + count);
}

}  // namespace rtl
