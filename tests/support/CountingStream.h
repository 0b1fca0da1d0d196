#pragma once
// A stream over bytes in memory, or over nothing but a length, that keeps
// count of what it is asked for: the tests of bounded reading use it.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "rtl/Stream.h"

namespace testing_support {

class CountingStream final : public rtl::TStream {
 public:
  // AData may be shorter than ASize: the bytes after it read as zeros, as
  // the holes of a sparse file do.
  CountingStream(const std::uint8_t* AData, std::size_t ADataSize, std::uint64_t ASize)
      : FData(AData), FDataSize(ADataSize), FSize(ASize) {}
  // Holds no copy: ABytes must outlive the stream.
  explicit CountingStream(const std::vector<std::uint8_t>& ABytes)
      : CountingStream(ABytes.data(), ABytes.size(), ABytes.size()) {}
  explicit CountingStream(std::vector<std::uint8_t>&&) = delete;

  std::size_t Read(void* ABuffer, std::size_t ACount) noexcept override {
    BytesAsked += ACount;
    ++Reads;
    if (ACount > LargestRead) LargestRead = ACount;
    if (FPosition >= FSize) return 0;
    const std::uint64_t count = ACount < FSize - FPosition ? ACount : FSize - FPosition;
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    const std::uint64_t held = FPosition < FDataSize ? std::min<std::uint64_t>(count, FDataSize - FPosition) : 0;
    if (held != 0) std::memcpy(out, FData + FPosition, held);
    std::memset(out + held, 0, count - held);
    FPosition += count;
    return static_cast<std::size_t>(count);
  }
  bool Seek(std::int64_t APosition) noexcept override {
    if (APosition < 0) return false;
    FPosition = static_cast<std::uint64_t>(APosition);
    return true;
  }

  std::uint64_t BytesAsked = 0;
  std::uint64_t Reads = 0;
  std::uint64_t LargestRead = 0;

 private:
  const std::uint8_t* FData;
  std::size_t FDataSize;
  std::uint64_t FSize;
  std::uint64_t FPosition = 0;
};

}  // namespace testing_support
