#include "probe/Detail.h"

#include "probe/PeFormat.h"
#include "probe/SectionMap.h"

namespace probe {
namespace {

using rtl::String;

// A machine in its own layout with a CHPE metadata pointer is a hybrid
// image. A Magic that does not match the machine cannot be loaded, so it
// makes no hybrid either.
struct THybridRule {
  std::uint16_t Machine;
  std::uint16_t Magic;
  THybrid Hybrid;
};
constexpr THybridRule kHybridRules[] = {
    {kMachineAmd64, kMagicPe32Plus, THybrid::Arm64EC},
    {kMachineArm64, kMagicPe32Plus, THybrid::Arm64X},
    {kMachineI386, kMagicPe32, THybrid::ChpeX86},
};

// The hybrids that have a machine code of their own. A header with that
// code makes the hybrid by itself; and a hybrid is named for its code,
// whichever Machine its header gives.
struct THybridMachine {
  THybrid Hybrid;
  std::uint16_t Machine;
};
constexpr THybridMachine kHybridMachines[] = {
    {THybrid::Arm64EC, kMachineArm64Ec},
    {THybrid::Arm64X, kMachineArm64X},
};

bool HasChpeMetadata(rtl::TStream& AStream, const TRvaMap& AMap, std::uint64_t ALoadConfig,
                     const TLayout& ALayout) {
  const auto size = AMap.Field(AStream, ALoadConfig + kLoadConfigSizeAt, 4);
  if (!size || *size < ALayout.ChpeMetadataPointerAt + ALayout.ChpeMetadataPointerSize) {
    return false;
  }
  const auto pointer =
      AMap.Field(AStream, ALoadConfig + ALayout.ChpeMetadataPointerAt, ALayout.ChpeMetadataPointerSize);
  return pointer && *pointer != 0;
}

THybrid HybridOf(std::uint16_t AMachine, std::uint16_t AMagic, bool AHasChpeMetadata) {
  for (const auto& row : kHybridMachines) {
    if (row.Machine == AMachine) return row.Hybrid;
  }
  if (!AHasChpeMetadata) return THybrid::None;
  for (const auto& rule : kHybridRules) {
    if (rule.Machine == AMachine && rule.Magic == AMagic) return rule.Hybrid;
  }
  return THybrid::None;
}

String DescribeHybrid(THybrid AHybrid, bool ADll) {
  switch (AHybrid) {
    case THybrid::Arm64EC:
      return ADll ? u"ARM64EC: ARM64 code that loads into x64 processes on ARM64 Windows"
                  : u"ARM64EC: ARM64 code that runs as an x64 process on ARM64 Windows";
    case THybrid::Arm64X:
      return ADll ? u"ARM64X: loads as ARM64 into ARM64 processes and as ARM64EC into x64 "
                    u"processes on ARM64 Windows"
                  : u"ARM64X: runs as an ARM64 process on ARM64 Windows";
    case THybrid::ChpeX86:
      return ADll ? u"compiled hybrid x86 (CHPE): x86 code with ARM64 code inside, loads into "
                    u"32-bit processes"
                  : u"compiled hybrid x86 (CHPE): x86 code with ARM64 code inside, runs as 32-bit";
    case THybrid::None: break;
  }
  return {};
}

String DescribeDotNet(std::uint16_t AMachine, std::uint16_t AMagic, const TDotNet& ADotNet,
                      bool ADll) {
  const TMachineInfo* names = FindMachine(AMachine);
  // The CLR flags are found only behind one of the two layouts, so a bitness
  // is always known outside a direct call.
  const TLayout* bitness = FindLayout(AMagic);
  String runsAs;
  if (bitness && ADll) runsAs.append(u": loads into ").append(bitness->Words).append(u" processes");
  if (bitness && !ADll) runsAs.append(u": runs as ").append(bitness->Words);
  if (!ADotNet.ILOnly) {
    if (!names) return u"mixed-mode .NET: native code, bound to its machine";
    return u"mixed-mode .NET: native " + String(names->Short) + u" code, bound to its machine" +
           runsAs;
  }
  // Only a 32-bit x86 image of pure IL is free to choose its process; any
  // other machine or layout binds it.
  if (AMachine == kMachineI386 && AMagic == kMagicPe32) {
    // The runtime refuses "preferred" without "required".
    if (ADotNet.Prefers32Bit && !ADotNet.Requires32Bit) {
      return u".NET with conflicting flags (32-bit preferred, not required): does not load";
    }
    if (ADotNet.Requires32Bit && !ADotNet.Prefers32Bit) return u".NET, x86 only" + runsAs;
    // Windows starts a 1.x program as a 32-bit process; a 64-bit runtime
    // still takes its libraries.
    if (ADotNet.DotNet1 && !ADotNet.Prefers32Bit) {
      return ADll ? u".NET Framework 1.x: loads into 32-bit and 64-bit processes"
                  : u".NET Framework 1.x: runs as 32-bit";
    }
    // A preference is the program's: a library goes where it is loaded.
    if (ADll) {
      return String(ADotNet.Prefers32Bit ? u".NET, any CPU, 32-bit preferred" : u".NET, any CPU") +
             u": loads into 32-bit and 64-bit processes";
    }
    if (ADotNet.Prefers32Bit) return u".NET, any CPU, 32-bit preferred: runs as 32-bit";
    return u".NET, any CPU: runs as 64-bit on a 64-bit system";
  }
  if (!names) return u".NET, bound to its machine" + runsAs;
  return u".NET, " + String(names->Short) + u" only" + runsAs;
}

// The steps of ReadImageDetail.

// The CLR header's flags, when the file holds them, and its version.
std::optional<TDotNet> ReadClrFlags(rtl::TStream& AStream, const TRvaMap& AMap, std::uint64_t AClr) {
  const auto flags = AMap.Field(AStream, AClr + kClrFlagsAt, 4);
  if (!flags) return std::nullopt;
  const auto version = AMap.Field(AStream, AClr + kClrRuntimeVersionAt, 4);
  const auto major = static_cast<std::uint16_t>(version.value_or(0) & 0xFFFF);
  const auto minor = static_cast<std::uint16_t>(version.value_or(0) >> 16);
  return TDotNet{(*flags & kClrILOnly) != 0, (*flags & kClr32BitRequired) != 0,
                 (*flags & kClr32BitPreferred) != 0,
                 version && major == kClrMajor && minor < kClrMinorSince2};
}

}  // namespace

TImageDetail ReadImageDetail(rtl::TStream& AStream, std::uint64_t ANtHeadersAt) {
  TImageDetail detail;
  const TNtHeaders headers = ReadNtHeaders(AStream, ANtHeadersAt);
  if (!headers.HasFileHeader()) return detail;
  const auto machine = static_cast<std::uint16_t>(*headers.FileHeader.Field(kMachineAt, 2));
  detail.Dll = (*headers.FileHeader.Field(kCharacteristicsAt, 2) & kFileDll) != 0;

  const std::uint16_t magic = headers.Magic();
  const TLayout* layout = headers.Layout();
  if (!layout) {
    detail.Hybrid = HybridOf(machine, magic, false);
    return detail;
  }
  // The sizes of these directories are not asked for: old linkers wrote
  // wrong ones, and the structures carry their own.
  const auto loadConfig = headers.Directory(kLoadConfigDirectory);
  const auto clr = headers.Directory(kClrDirectory);
  bool hasChpeMetadata = false;
  if (loadConfig || clr) {
    const TRvaMap map = ReadSectionMap(AStream, headers);
    if (loadConfig) hasChpeMetadata = HasChpeMetadata(AStream, map, loadConfig->Rva, *layout);
    if (clr) detail.DotNet = ReadClrFlags(AStream, map, clr->Rva);
  }
  detail.Hybrid = HybridOf(machine, magic, hasChpeMetadata);
  return detail;
}

const char* ArchName(std::uint16_t AMachine, const TImageDetail& ADetail) {
  // A hybrid x64 or ARM64 image is named for what it is; a compiled hybrid
  // x86 image stays x86, since that is the code that processes see.
  for (const auto& row : kHybridMachines) {
    if (row.Hybrid == ADetail.Hybrid) AMachine = row.Machine;
  }
  const TMachineInfo* names = FindMachine(AMachine);
  return names ? names->Arch : nullptr;
}

String DescribeDetail(std::uint16_t AMachine, std::uint16_t AMagic, const TImageDetail& ADetail) {
  String hybrid = DescribeHybrid(ADetail.Hybrid, ADetail.Dll);
  String dotNet =
      ADetail.DotNet ? DescribeDotNet(AMachine, AMagic, *ADetail.DotNet, ADetail.Dll) : String();
  if (hybrid.empty()) return dotNet;
  if (dotNet.empty()) return hybrid;
  return hybrid + u"; " + dotNet;
}

}  // namespace probe
