#pragma once
// Byte streams with the contract that the PE probe relies on: reads return
// their count and never throw; a seek to a negative position is refused and
// leaves the position where it was; a position at or past the end is fine.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtl {

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to ACount bytes at the current position; returns how many were
  // read: fewer at the end of the data, 0 when the read fails.
  virtual std::size_t Read(void* ABuffer, std::size_t ACount) noexcept = 0;
  // Sets the position from the start. False, position unchanged, when refused.
  virtual bool Seek(std::int64_t APosition) noexcept = 0;
  // A hint: the next reads take up to ACount bytes from the current
  // position, so a stream over a file may fetch them in one go. The reads
  // still give what they would have given without it.
  virtual void ReadAhead(std::size_t /*ACount*/) noexcept {}
  // The system's code for the first read that it refused (a read that
  // reached the end of the data is no refusal); 0 when none was.
  virtual unsigned long ReadError() const noexcept { return 0; }
};

// A stream over bytes held in memory.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
  explicit TMemoryStream(const std::vector<std::uint8_t>& ABytes)
      : TMemoryStream(ABytes.data(), ABytes.size()) {}

  std::size_t Read(void* ABuffer, std::size_t ACount) noexcept override;
  bool Seek(std::int64_t APosition) noexcept override;

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::uint64_t FPosition = 0;
};

}  // namespace rtl
