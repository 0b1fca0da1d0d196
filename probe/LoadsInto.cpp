#include "probe/LoadsInto.h"

#include "probe/PeFormat.h"

namespace probe {
namespace {

using enum TProcessKind;

// By kind, in the enumeration's order.
struct TKindInfo {
  std::string_view Name;
  unsigned Bits;
};
constexpr TKindInfo kKinds[] = {{"x86", 32}, {"x64", 64}, {"arm64", 64}, {"arm64ec", 64}};

// A native image (or the native half of a mixed-mode assembly) by its
// machine, its layout and its hybrid metadata. x64 code runs in x64
// processes and, emulated, in the x64 processes of ARM64 Windows 11, which
// are ARM64EC processes; ARM64EC code runs only there. An ARM64X image shows
// its ARM64 half to ARM64 processes and its ARM64EC half to the others of
// ARM64 Windows. A compiled hybrid x86 image is x86 to every process.
struct TNativeRule {
  std::uint16_t Machine;
  std::uint16_t Magic;
  THybrid Hybrid;
  TProcessKinds Kinds;
  std::optional<TProcessKind> Native;
};
constexpr TNativeRule kNativeRules[] = {
    {kMachineI386, kMagicPe32, THybrid::None, {X86}, X86},
    {kMachineI386, kMagicPe32, THybrid::ChpeX86, {X86}, X86},
    {kMachineAmd64, kMagicPe32Plus, THybrid::None, {X64, Arm64EC}, X64},
    {kMachineAmd64, kMagicPe32Plus, THybrid::Arm64EC, {Arm64EC}, Arm64EC},
    {kMachineArm64Ec, kMagicPe32Plus, THybrid::Arm64EC, {Arm64EC}, Arm64EC},
    {kMachineArm64, kMagicPe32Plus, THybrid::None, {Arm64}, Arm64},
    {kMachineArm64, kMagicPe32Plus, THybrid::Arm64X, {Arm64, Arm64EC}, Arm64},
    {kMachineArm64X, kMagicPe32Plus, THybrid::Arm64X, {Arm64, Arm64EC}, Arm64},
};

// An assembly of IL alone: the runtime of the process compiles it, so only
// the flags and the machine that binds it decide.
struct TILOnlyRule {
  std::uint16_t Machine;
  std::uint16_t Magic;
  bool Requires32Bit;
  bool Prefers32Bit;
  TProcessKinds Kinds;
  std::optional<TProcessKind> Native;
};
constexpr TILOnlyRule kILOnlyRules[] = {
    // Any CPU: the runtime of any process takes it; a program starts 64-bit
    // where it can.
    {kMachineI386, kMagicPe32, false, false, {X86, X64, Arm64, Arm64EC}, X64},
    // Any CPU, 32-bit preferred: a library still loads anywhere, but a
    // program starts as a 32-bit process.
    {kMachineI386, kMagicPe32, true, true, {X86, X64, Arm64, Arm64EC}, X86},
    {kMachineI386, kMagicPe32, true, false, {X86}, X86},
    // "Preferred" without "required" the runtime refuses: no rule, no kind.
    {kMachineAmd64, kMagicPe32Plus, false, false, {X64, Arm64EC}, X64},
    {kMachineArm64, kMagicPe32Plus, false, false, {Arm64}, Arm64},
};

// Where native code of AMachine, AMagic and AHybrid loads.
TLoading AsNative(std::uint16_t AMachine, std::uint16_t AMagic, THybrid AHybrid) {
  for (const auto& rule : kNativeRules) {
    if (rule.Machine == AMachine && rule.Magic == AMagic && rule.Hybrid == AHybrid) {
      return {rule.Kinds, rule.Native};
    }
  }
  return {};
}

}  // namespace

TLoading Loading(std::uint16_t AMachine, std::uint16_t AMagic, const TImageDetail& ADetail) {
  if (ADetail.DotNet && ADetail.DotNet->ILOnly) {
    for (const auto& rule : kILOnlyRules) {
      if (rule.Machine == AMachine && rule.Magic == AMagic &&
          rule.Requires32Bit == ADetail.DotNet->Requires32Bit &&
          rule.Prefers32Bit == ADetail.DotNet->Prefers32Bit) {
        // Windows starts a program made for .NET Framework 1.x as a 32-bit
        // process, whatever the runtime could do; a 64-bit process still
        // takes it as a library.
        if (ADetail.DotNet->DotNet1 && rule.Kinds.Has(X86)) return {rule.Kinds, X86};
        return {rule.Kinds, rule.Native};
      }
    }
    // No rule takes these flags: the runtime refuses them. The flags are
    // to blame only where the same machine and layout load as native code.
    TLoading none;
    none.FlagsRefused = AsNative(AMachine, AMagic, ADetail.Hybrid).Native.has_value();
    return none;
  }
  return AsNative(AMachine, AMagic, ADetail.Hybrid);
}

std::string_view ProcessKindName(TProcessKind AKind) {
  return kKinds[static_cast<std::size_t>(AKind)].Name;
}

unsigned ProcessKindBits(TProcessKind AKind) {
  return kKinds[static_cast<std::size_t>(AKind)].Bits;
}

std::optional<TProcessKind> ProcessKindFromName(std::string_view AName) {
  for (TProcessKind kind : kProcessKinds) {
    if (ProcessKindName(kind) == AName) return kind;
  }
  return std::nullopt;
}

TProcessKinds LoadsInto(std::uint16_t AMachine, std::uint16_t AMagic, const TImageDetail& ADetail) {
  return Loading(AMachine, AMagic, ADetail).Kinds;
}

std::optional<TProcessKind> NativeProcessKind(std::uint16_t AMachine, std::uint16_t AMagic,
                                              const TImageDetail& ADetail) {
  return Loading(AMachine, AMagic, ADetail).Native;
}

}  // namespace probe
