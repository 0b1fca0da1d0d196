#include "deps/releases/Codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace deps::releases {

std::uint8_t TCursor::Byte() {
  if (FBroken || FAt >= FBytes.size()) {
    FBroken = true;
    return 0;
  }
  return FBytes[FAt++];
}

std::uint32_t TCursor::Varint() {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    const std::uint8_t byte = Byte();
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80)) {
      if (value > UINT32_MAX) break;
      return static_cast<std::uint32_t>(value);
    }
  }
  FBroken = true;
  return 0;
}

void TCursor::Text(std::string& AText) {
  const std::size_t kept = Byte();
  if (kept > AText.size()) FBroken = true;
  if (FBroken) {
    AText.clear();
    return;
  }
  AText.resize(kept);
  const auto rest = FBytes.subspan(FAt);
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) {
    FBroken = true;
    AText.clear();
    return;
  }
  AText.append(rest.begin(), end);
  FAt += static_cast<std::size_t>(end - rest.begin()) + 1;
}

namespace {

constexpr std::uint8_t kMagic[] = {'T', 'W', 'R', '1'};
// Far more than the script's tokens stand for: a rule that doubles the one
// before it, again and again, is a broken table, not a large one.
constexpr std::size_t kMostExpanded = std::size_t{1} << 22;

}  // namespace

TPacked::TPacked(std::span<const std::uint8_t> ABytes) {
  TCursor in(ABytes);
  for (const std::uint8_t byte : kMagic) {
    if (in.Byte() != byte) FBroken = true;
  }
  const std::uint32_t rules = in.Varint();
  if (rules > in.Left()) FBroken = true;
  if (FBroken) return;
  const std::size_t tokens = 256 + std::size_t{rules};
  FExpansionAt.reserve(tokens + 1);
  for (std::uint32_t b = 0; b < 256; ++b) {
    FExpansionAt.push_back(b);
    FExpansions.push_back(static_cast<std::uint8_t>(b));
  }
  for (std::size_t token = 256; token < tokens && !in.Broken(); ++token) {
    FExpansionAt.push_back(static_cast<std::uint32_t>(FExpansions.size()));
    const std::uint32_t halves[] = {in.Varint(), in.Varint()};
    for (const std::uint32_t half : halves) {
      if (half >= token) {
        FBroken = true;
        return;
      }
      const std::uint32_t from = FExpansionAt[half], to = FExpansionAt[half + 1];
      if (FExpansions.size() + (to - from) > kMostExpanded) {
        FBroken = true;
        return;
      }
      // Copied by index: the vector may move as it grows.
      for (std::uint32_t i = from; i < to; ++i) FExpansions.push_back(FExpansions[i]);
    }
  }
  FExpansionAt.push_back(static_cast<std::uint32_t>(FExpansions.size()));
  FExpansions.resize(FExpansions.size() + kCopied);

  // The canonical code: tokens ordered by the length of their code, then by
  // their number; the lengths must not promise more codes than exist.
  std::vector<std::uint8_t> lengths(tokens);
  for (std::size_t token = 0; token < tokens; token += 2) {
    const std::uint8_t byte = in.Byte();
    lengths[token] = byte & 0x0F;
    if (token + 1 < tokens) lengths[token + 1] = byte >> 4;
  }
  for (const std::uint8_t length : lengths) {
    if (length) ++FLengthCount[length];
  }
  std::int64_t room = 1;
  for (int length = 1; length <= kLongestCode; ++length) {
    room = 2 * room - FLengthCount[length];
    if (room < 0) FBroken = true;
  }
  for (int length = 1; length <= kLongestCode; ++length) {
    for (std::size_t token = 0; token < tokens; ++token) {
      if (lengths[token] == length) FByCode.push_back(static_cast<std::uint32_t>(token));
    }
  }
  // Each short code fills the slots of every window of bits it starts.
  FFast.assign(std::size_t{1} << kFastBits, 0);
  std::uint32_t code = 0;
  int length = 1;
  for (std::size_t i = 0, index = 0; i < FByCode.size() && !FBroken; ++i, ++index) {
    while (index == FLengthCount[length] && length < kLongestCode) {
      index = 0;
      ++length;
      code <<= 1;
    }
    if (length <= kFastBits) {
      const std::uint32_t slots = 1u << (kFastBits - length);
      for (std::uint32_t slot = code * slots; slot < (code + 1) * slots; ++slot) {
        FFast[slot] = FByCode[i] << 4 | static_cast<std::uint32_t>(length);
      }
    }
    ++code;
  }

  const std::uint32_t sections = in.Varint();
  if (sections > in.Left()) FBroken = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (std::uint32_t i = 0; i < sections && !in.Broken(); ++i) {
    const std::uint32_t size = in.Varint();
    sizes.emplace_back(size, in.Varint());
  }
  if (in.Broken() || FByCode.empty()) FBroken = true;
  if (FBroken) return;
  std::size_t at = ABytes.size() - in.Left();
  for (const auto& [size, packed] : sizes) {
    if (packed > ABytes.size() - at) {
      FBroken = true;
      return;
    }
    FSections.push_back({size, ABytes.subspan(at, packed)});
    at += packed;
  }
  if (at != ABytes.size()) FBroken = true;
}

std::optional<TPlain> TPacked::Section(std::size_t AIndex) const {
  if (FBroken || AIndex >= FSections.size()) return std::nullopt;
  const TSection& section = FSections[AIndex];
  // Room past the end for a short token's whole copy (below).
  TPlain out(section.Size + kCopied);
  const std::uint8_t* const packed = section.Packed.data();
  const std::size_t packedSize = section.Packed.size();
  // The bits not yet taken, the next at the top of Window; past the end of
  // the section, zeros, which no code may reach into.
  std::uint64_t window = 0;
  int inWindow = 0;
  std::size_t nextByte = 0;
  std::size_t bitsLeft = 8 * packedSize;
  std::size_t filled = 0;
  while (filled < section.Size) {
    // Bits for a few codes at a time: eight bytes read at once, of which
    // as many whole ones as fit are taken (the bits of the next that come
    // along are the same that its own read puts there); near the end, a
    // byte at a time.
    if (inWindow < kFastBits && nextByte <= packedSize && packedSize - nextByte >= 8) {
      std::uint64_t next;
      std::memcpy(&next, packed + nextByte, 8);
      if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
      window |= next >> inWindow;
      nextByte += static_cast<std::size_t>((63 - inWindow) >> 3);
      inWindow |= 56;
    }
    while (inWindow < kFastBits) {
      window |= std::uint64_t{nextByte < packedSize ? packed[nextByte] : 0u} << (56 - inWindow);
      ++nextByte;
      inWindow += 8;
    }
    // Every code is at most kFastBits long: the next bits name the token
    // at once, and a window that starts no code is a broken section.
    const std::uint32_t fast = FFast[window >> (64 - kFastBits)];
    const std::uint32_t length = fast & 0xF;
    if (fast == 0 || length > bitsLeft) return std::nullopt;
    window <<= length;
    inWindow -= static_cast<int>(length);
    bitsLeft -= length;
    const std::uint32_t token = fast >> 4;
    const std::uint32_t from = FExpansionAt[token], to = FExpansionAt[token + 1];
    if (to - from > section.Size - filled) return std::nullopt;
    // Most tokens stand for a few bytes: copied kCopied at a time, the same
    // count each time, which the compiler makes two moves; FExpansions and
    // the output have room past their ends for it.
    const std::uint8_t* expansion = FExpansions.data() + from;
    std::uint8_t* at = out.data() + filled;
    if (to - from <= kCopied) {
      std::memcpy(at, expansion, kCopied);
    } else {
      std::memcpy(at, expansion, to - from);
    }
    filled += to - from;
  }
  out.resize(section.Size);
  return out;
}

}  // namespace deps::releases
