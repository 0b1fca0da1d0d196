#pragma once
// A hash table from pairs of 64-bit keys (two numbers, two pointers) to
// 32-bit values, open addressed in one array. The walk looks such pairs up
// tens of thousands of times a run: here a look-up reads one or two cache
// lines, where a table with a node for each entry misses the cache on each.

#include <cstdint>
#include <utility>
#include <vector>

namespace deps {

class TPairTable {
 public:
  // The value at (AFirst, ASecond), set to ANew first when the pair is not
  // there yet; the second is true when it was set now.
  std::pair<std::uint32_t, bool> Insert(std::uint64_t AFirst, std::uint64_t ASecond, std::uint32_t ANew) {
    // Kept at most half full: a miss ends at an empty slot soon.
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    TSlot* slot = Find(FSlots, AFirst, ASecond);
    if (slot->Used) return {slot->Value, false};
    *slot = {AFirst, ASecond, ANew, true};
    ++FCount;
    return {ANew, true};
  }

  // Sets the value of a pair that is there: after Insert, once the value
  // that the pair stands for is known.
  void Set(std::uint64_t AFirst, std::uint64_t ASecond, std::uint32_t AValue) {
    Find(FSlots, AFirst, ASecond)->Value = AValue;
  }
  // Empties the table, keeping its room for the next use.
  void Clear() {
    if (FCount == 0) return;
    FSlots.assign(FSlots.size(), TSlot{});
    FCount = 0;
  }

 private:
  struct TSlot {
    std::uint64_t First = 0;
    std::uint64_t Second = 0;
    std::uint32_t Value = 0;
    bool Used = false;
  };

  // The slot of the pair, or the empty slot where it would go.
  static TSlot* Find(std::vector<TSlot>& ASlots, std::uint64_t AFirst, std::uint64_t ASecond) {
    const std::size_t mask = ASlots.size() - 1;
    // Pointers and small numbers alike spread by one multiply (Fibonacci
    // hashing), taking the product's high bits.
    const std::uint64_t mixed = (AFirst ^ (ASecond * 0x9E3779B97F4A7C15u)) * 0x9E3779B97F4A7C15u;
    for (std::size_t at = static_cast<std::size_t>(mixed >> 32) & mask;; at = (at + 1) & mask) {
      TSlot& slot = ASlots[at];
      if (!slot.Used || (slot.First == AFirst && slot.Second == ASecond)) return &slot;
    }
  }

  void Grow() {
    std::vector<TSlot> slots(FSlots.empty() ? 64 : 2 * FSlots.size());
    for (const TSlot& slot : FSlots) {
      if (slot.Used) *Find(slots, slot.First, slot.Second) = slot;
    }
    FSlots = std::move(slots);
  }

  std::vector<TSlot> FSlots;  // a power of two of them
  std::size_t FCount = 0;
};

}  // namespace deps
