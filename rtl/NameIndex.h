#pragma once
// An index of names kept elsewhere, for the tables that look names up by
// the ten thousand: an export table's names, the DLLs of one closure. Each
// name is known by its number in the caller's list; the index is one array
// of those numbers, open addressed, so that a look-up hashes the name once
// and reads one slot or two.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace rtl {

// A hash of a name, eight bytes a step: quick rather than strong, and the
// same within a run only.
inline std::uint64_t NameHash(std::string_view AName) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = AName.size() * kMultiplier;
  std::size_t at = 0;
  for (; at + 8 <= AName.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, AName.data() + at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = at; i < AName.size(); ++i) tail = (tail << 8) | static_cast<unsigned char>(AName[i]);
  hash = (hash ^ tail) * kMultiplier;
  return hash ^ (hash >> 32);
}

// ANameOf(N), for the index's calls, gives the name numbered N: every name
// added so far must be there to give.
class TNameIndex {
 public:
  // Room for ACount names without growing.
  template <typename TNameOf>
  void Reserve(std::size_t ACount, const TNameOf& ANameOf) {
    std::size_t size = FSlots.empty() ? 8 : FSlots.size();
    while (size < 2 * ACount) size *= 2;
    if (size > FSlots.size()) Rehash(size, ANameOf);
  }

  // AName as number ANumber, unless an equal name is in already: the
  // number the name has, and whether it was added now. The first of equal
  // names stays.
  template <typename TNameOf>
  std::pair<std::size_t, bool> Add(std::string_view AName, std::size_t ANumber, const TNameOf& ANameOf) {
    Reserve(FCount + 1, ANameOf);
    std::uint32_t& slot = FSlots[SlotOf(AName, ANameOf)];
    if (slot != 0) return {slot - 1, false};
    slot = static_cast<std::uint32_t>(ANumber + 1);
    ++FCount;
    return {ANumber, true};
  }

  // The number of AName; none when it is not in.
  template <typename TNameOf>
  std::optional<std::size_t> Find(std::string_view AName, const TNameOf& ANameOf) const {
    if (FSlots.empty()) return std::nullopt;
    const std::uint32_t slot = FSlots[SlotOf(AName, ANameOf)];
    if (slot == 0) return std::nullopt;
    return slot - 1;
  }

 private:
  // Where AName's slot is, or the empty one where it would go; the table
  // is never full.
  template <typename TNameOf>
  std::size_t SlotOf(std::string_view AName, const TNameOf& ANameOf) const {
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t at = NameHash(AName) & mask;; at = (at + 1) & mask) {
      if (FSlots[at] == 0 || ANameOf(FSlots[at] - 1) == AName) return at;
    }
  }

  template <typename TNameOf>
  void Rehash(std::size_t ASize, const TNameOf& ANameOf) {
    std::vector<std::uint32_t> old(ASize, 0);
    old.swap(FSlots);
    for (const std::uint32_t number : old) {
      if (number != 0) FSlots[SlotOf(ANameOf(number - 1), ANameOf)] = number;
    }
  }

  std::vector<std::uint32_t> FSlots;  // a number plus one, or 0; a power of two of them
  std::size_t FCount = 0;
};

}  // namespace rtl
