// Where an image loads: every row of the table, from the machine, the
// layout, the hybrid metadata and the CLR flags; and the kind of process a
// program starts as.
#include "probe/LoadsInto.h"

#include <gtest/gtest.h>

#include "support/Fixtures.h"

namespace {

using namespace testing_support;
using probe::TDotNet;
using probe::THybrid;
using probe::TImageDetail;
using probe::TProcessKind;
using probe::TProcessKinds;
using enum probe::TProcessKind;

struct LoadsCase {
  const char* Name;
  std::uint16_t Machine;
  std::uint16_t Magic;
  TImageDetail Detail;
  TProcessKinds Kinds;
  std::optional<TProcessKind> Native;
};

TImageDetail Native(THybrid AHybrid = THybrid::None) { return {.Hybrid = AHybrid, .DotNet = std::nullopt}; }
TImageDetail IL(bool ARequires32Bit, bool APrefers32Bit) {
  return {.Hybrid = THybrid::None, .DotNet = TDotNet{true, ARequires32Bit, APrefers32Bit}};
}
// Made for .NET Framework 1.x: a CLR header older than 2.5.
TImageDetail IL1(bool ARequires32Bit) {
  return {.Hybrid = THybrid::None, .DotNet = TDotNet{true, ARequires32Bit, false, true}};
}
TImageDetail Mixed(THybrid AHybrid = THybrid::None) {
  return {.Hybrid = AHybrid, .DotNet = TDotNet{false, false, false}};
}

const LoadsCase kCases[] = {
    {"X86", kMachineI386, kMagicPe32, Native(), {X86}, X86},
    {"CompiledHybridX86IsX86", kMachineI386, kMagicPe32, Native(THybrid::ChpeX86), {X86}, X86},
    {"X64", kMachineAmd64, kMagicPe32Plus, Native(), {X64, Arm64EC}, X64},
    {"Arm64EcByItsMetadata", kMachineAmd64, kMagicPe32Plus, Native(THybrid::Arm64EC), {Arm64EC}, Arm64EC},
    {"Arm64EcByItsMachine", kMachineArm64Ec, kMagicPe32Plus, Native(THybrid::Arm64EC), {Arm64EC}, Arm64EC},
    {"Arm64", kMachineArm64, kMagicPe32Plus, Native(), {Arm64}, Arm64},
    {"Arm64XByItsMetadata", kMachineArm64, kMagicPe32Plus, Native(THybrid::Arm64X), {Arm64, Arm64EC}, Arm64},
    {"Arm64XByItsMachine", kMachineArm64X, kMagicPe32Plus, Native(THybrid::Arm64X), {Arm64, Arm64EC}, Arm64},
    {"DotNetAnyCpu", kMachineI386, kMagicPe32, IL(false, false), {X86, X64, Arm64, Arm64EC}, X64},
    {"DotNetAnyCpu32BitPreferredStartsAs32Bit", kMachineI386, kMagicPe32, IL(true, true),
     {X86, X64, Arm64, Arm64EC}, X86},
    {"DotNetX86Only", kMachineI386, kMagicPe32, IL(true, false), {X86}, X86},
    {"DotNetPreferredWithoutRequiredLoadsNowhere", kMachineI386, kMagicPe32, IL(false, true), {}, {}},
    {"DotNet1ProgramStartsAs32BitItsLibraryLoadsAnywhere", kMachineI386, kMagicPe32, IL1(false),
     {X86, X64, Arm64, Arm64EC}, X86},
    {"DotNet1X86Only", kMachineI386, kMagicPe32, IL1(true), {X86}, X86},
    {"DotNetX64", kMachineAmd64, kMagicPe32Plus, IL(false, false), {X64, Arm64EC}, X64},
    {"DotNetArm64", kMachineArm64, kMagicPe32Plus, IL(false, false), {Arm64}, Arm64},
    {"DotNetX64Requiring32BitLoadsNowhere", kMachineAmd64, kMagicPe32Plus, IL(true, false), {}, {}},
    {"DotNetArmThumb2", 0x01C4, kMagicPe32, IL(false, false), {}, {}},
    {"DotNetItanium", kMachineIa64, kMagicPe32Plus, IL(false, false), {}, {}},
    {"MixedModeX86AsItsMachine", kMachineI386, kMagicPe32, Mixed(), {X86}, X86},
    {"MixedModeX64AsItsMachine", kMachineAmd64, kMagicPe32Plus, Mixed(), {X64, Arm64EC}, X64},
    {"MixedModeArm64EcAsItsMachine", kMachineAmd64, kMagicPe32Plus, Mixed(THybrid::Arm64EC), {Arm64EC}, Arm64EC},
    {"Itanium", kMachineIa64, kMagicPe32Plus, Native(), {}, {}},
    {"ArmThumb2", 0x01C4, kMagicPe32, Native(), {}, {}},
    {"UnknownMachine", 0x1234, kMagicPe32, Native(), {}, {}},
    {"X64InThe32BitLayout", kMachineAmd64, kMagicPe32, Native(), {}, {}},
    {"X86InThe64BitLayout", kMachineI386, kMagicPe32Plus, Native(), {}, {}},
    {"UnknownLayout", kMachineI386, 0x0107, Native(), {}, {}},
};

class LoadsIntoTable : public ::testing::TestWithParam<LoadsCase> {};

TEST_P(LoadsIntoTable, KindsOfProcessFollowTheTable) {
  const LoadsCase& row = GetParam();
  EXPECT_EQ(probe::LoadsInto(row.Machine, row.Magic, row.Detail), row.Kinds);
  EXPECT_EQ(probe::NativeProcessKind(row.Machine, row.Magic, row.Detail), row.Native);
}

INSTANTIATE_TEST_SUITE_P(LoadsInto, LoadsIntoTable, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LoadsInto, KindsHaveTheNamesScriptsWriteInTheirOrder) {
  std::string names;
  for (TProcessKind kind : probe::kProcessKinds) {
    names += std::string(probe::ProcessKindName(kind)) + " ";
    EXPECT_EQ(probe::ProcessKindFromName(probe::ProcessKindName(kind)), kind);
  }
  EXPECT_EQ(names, "x86 x64 arm64 arm64ec ");
  EXPECT_EQ(probe::ProcessKindFromName("X64"), std::nullopt);
  EXPECT_EQ(probe::ProcessKindFromName("arm64x"), std::nullopt);
}

}  // namespace
