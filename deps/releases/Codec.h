#pragma once
// Reading what scripts/make-release-tables.py writes (its header gives the
// format): the packing, byte pairs under a canonical Huffman code, and the
// plain bytes under it. Every read is checked against the end of its bytes,
// in every build: a table that is not what the script wrote reads as
// broken, never outside its bytes, however its counts and codes lie.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtl/Memory.h"

namespace deps::releases {

// A section's plain bytes: large, and read once.
using TPlain = std::vector<std::uint8_t, rtl::TTableAllocator<std::uint8_t>>;

// Plain bytes read in order. Past the end, or on a value that does not fit,
// a read gives 0 and the cursor is broken from then on.
class TCursor {
 public:
  explicit TCursor(std::span<const std::uint8_t> ABytes) : FBytes(ABytes) {}

  std::uint8_t Byte();
  // LEB128, at most 32 bits.
  std::uint32_t Varint();
  // The next text of a sorted list, over the one before it in AText: a
  // byte that says how much of it the new text keeps, the rest, a 0 byte.
  void Text(std::string& AText);

  bool Broken() const { return FBroken; }
  // Every byte read, and nothing broken.
  bool Done() const { return !FBroken && FAt == FBytes.size(); }
  std::size_t Left() const { return FBytes.size() - FAt; }

 private:
  std::span<const std::uint8_t> FBytes;
  std::size_t FAt = 0;
  bool FBroken = false;
};

// The packed tables: their header read at once, each section unpacked when
// it is asked for.
class TPacked {
 public:
  // Reads ABytes in place: they must outlive the tables, as compiled-in
  // bytes do.
  explicit TPacked(std::span<const std::uint8_t> ABytes);

  bool Broken() const { return FBroken; }
  std::size_t SectionCount() const { return FSections.size(); }
  // Section AIndex's plain bytes; absent when it cannot be unpacked.
  std::optional<TPlain> Section(std::size_t AIndex) const;

 private:
  static constexpr int kLongestCode = 15;
  static constexpr int kFastBits = 15;
  // A token that stands for this many bytes or fewer is copied whole.
  static constexpr std::size_t kCopied = 16;
  static_assert(kFastBits >= kLongestCode, "Section names every token by its next kFastBits bits");
  struct TSection {
    std::size_t Size = 0;
    std::span<const std::uint8_t> Packed;
  };
  // What a token stands for: its bytes, from FExpansionAt[token] up to
  // FExpansionAt[token + 1].
  std::vector<std::uint8_t> FExpansions;
  std::vector<std::uint32_t> FExpansionAt;
  // The code: how many tokens have each length, and the tokens in the
  // order of their codes.
  std::array<std::uint32_t, kLongestCode + 1> FLengthCount{};
  std::vector<std::uint32_t> FByCode;
  // By the next kFastBits bits: the token whose code starts them, shifted
  // left by 4, or'ed with the code's length; 0 where the code is longer.
  std::vector<std::uint32_t> FFast;
  std::vector<TSection> FSections;
  bool FBroken = false;
};

}  // namespace deps::releases
