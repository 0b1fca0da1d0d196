#pragma once
// Which kinds of process an image loads into, from its machine, its layout,
// its hybrid metadata and its CLR flags.

#include <cstdint>
#include <optional>
#include <string_view>

#include "probe/Detail.h"

namespace probe {

// The kinds of process, in the order in which they are listed.
enum class TProcessKind : std::uint8_t {
  X86,      // a 32-bit x86 process, native or under WOW64
  X64,      // an x64 process on x64 Windows
  Arm64,    // a native ARM64 process
  Arm64EC,  // an x64 or ARM64EC process on ARM64 Windows 11
};
inline constexpr TProcessKind kProcessKinds[] = {TProcessKind::X86, TProcessKind::X64,
                                                 TProcessKind::Arm64, TProcessKind::Arm64EC};

// The name that scripts write: "x86", "x64", "arm64", "arm64ec".
std::string_view ProcessKindName(TProcessKind AKind);
std::optional<TProcessKind> ProcessKindFromName(std::string_view AName);
// 32 for an x86 process, 64 for the others.
unsigned ProcessKindBits(TProcessKind AKind);

// A set of process kinds.
class TProcessKinds {
 public:
  constexpr TProcessKinds() = default;
  constexpr TProcessKinds(std::initializer_list<TProcessKind> AKinds) {
    for (TProcessKind kind : AKinds) FBits |= Bit(kind);
  }
  constexpr bool Has(TProcessKind AKind) const { return (FBits & Bit(AKind)) != 0; }
  constexpr bool operator==(const TProcessKinds&) const = default;

 private:
  static constexpr std::uint8_t Bit(TProcessKind AKind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(AKind));
  }
  std::uint8_t FBits = 0;
};

// Where the image of AMachine and AMagic loads, all that is decided of it:
// the kinds of process, the kind that a program starts as, and why none.
struct TLoading {
  TProcessKinds Kinds;
  std::optional<TProcessKind> Native;
  // An assembly of IL alone whose flags the runtime refuses, where its
  // machine and layout, as native code, would load.
  bool FlagsRefused = false;
};
TLoading Loading(std::uint16_t AMachine, std::uint16_t AMagic, const TImageDetail& ADetail);

// The kinds of process that the image of AMachine and AMagic loads into;
// none for a machine that Windows of these kinds does not run, or for a
// layout that does not fit the machine.
TProcessKinds LoadsInto(std::uint16_t AMachine, std::uint16_t AMagic, const TImageDetail& ADetail);

// The kind of process that the image runs in when it is started, or that a
// program built as it is: absent when it loads into none.
std::optional<TProcessKind> NativeProcessKind(std::uint16_t AMachine, std::uint16_t AMagic,
                                              const TImageDetail& ADetail);

}  // namespace probe
