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
    if (const std::size_t kept = FromKept(at, out + done, ACount - done); kept != 0) {
      done += kept;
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
  if (FKept.size() != AAt) {
    // Landed past the first run: the bytes from here on are the window.
    FWindow.clear();
    FWindowAt = AAt;
  }
  return true;
}

void TSequentialStream::Keep(const std::uint8_t* ABytes, std::size_t ACount) {
  // A source that seeks has no need of it.
  if (FSeekable) return;
  if (FKept.size() == FSourceAt && FKept.size() < KeepLimit) {
    const std::size_t count = std::min(ACount, KeepLimit - FKept.size());
    FKept.insert(FKept.end(), ABytes, ABytes + count);
  } else if (FWindowAt + FWindow.size() == FSourceAt && FWindow.size() < WindowLimit &&
             FSourceAt >= FWindowAt) {
    const std::size_t count = std::min(ACount, WindowLimit - FWindow.size());
    FWindow.insert(FWindow.end(), ABytes, ABytes + count);
  }
}

std::size_t TSequentialStream::FromKept(std::uint64_t AAt, std::uint8_t* AOut,
                                        std::size_t ACount) const {
  const auto copy = [&](const std::vector<std::uint8_t>& ARun, std::uint64_t ARunAt) -> std::size_t {
    if (AAt < ARunAt || AAt - ARunAt >= ARun.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(ACount, ARun.size() - (AAt - ARunAt));
    std::memcpy(AOut, ARun.data() + (AAt - ARunAt), count);
    return count;
  };
  if (const std::size_t count = copy(FKept, 0); count != 0) return count;
  return copy(FWindow, FWindowAt);
}

}  // namespace rtl
