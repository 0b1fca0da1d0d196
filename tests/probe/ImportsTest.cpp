// The import, delay-load and export readers on images made here: what well
// formed tables hold, in both layouts, and hostile tables, each ending as a
// problem of its own with the reads bounded.
#include "probe/Imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "probe/Probe.h"
#include "support/CountingStream.h"
#include "support/TablesImage.h"

namespace {

using namespace testing_support;
using probe::TImportedFunction;
using probe::TTable;
using probe::TTableProblem;

probe::TImageTables Read(const std::vector<std::uint8_t>& ABytes) {
  rtl::TMemoryStream stream(ABytes);
  return probe::ReadImageTables(stream, ImageBuilder::kNtHeadersAt);
}

TImportedFunction ByName(std::string_view AName) { return {AName, std::nullopt}; }
TImportedFunction ByOrdinal(std::uint16_t AOrdinal) { return {{}, AOrdinal}; }

TablesPlan Sample(std::uint16_t AMachine, std::uint16_t AMagic) {
  return {AMachine,
          AMagic,
          {{"KERNEL32.dll", {std::string("ExitProcess"), std::string("GetLastError")}},
           {"helper.dll", {std::uint16_t{7}, std::string("Answer")}},
           {"late.dll", {std::string("Later"), std::uint16_t{3}}, true}},
          {{"Answer", 1, {}}, {"Forwarded", 2, "other.Target"}, {{}, 5, {}}, {"Alias", 5, {}}},
          1};
}

class BothLayouts : public ::testing::TestWithParam<std::pair<std::uint16_t, std::uint16_t>> {};

TEST_P(BothLayouts, ReadsImportsByNameAndOrdinalThenDelayLoadedOnes) {
  const auto tables = Read(MakeTablesImage(Sample(GetParam().first, GetParam().second)));
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  const std::vector<probe::TImportedDll> expected{
      {"KERNEL32.dll", false, {ByName("ExitProcess"), ByName("GetLastError")}},
      {"helper.dll", false, {ByOrdinal(7), ByName("Answer")}},
      {"late.dll", true, {ByName("Later"), ByOrdinal(3)}},
  };
  EXPECT_EQ(tables.Imports, expected);
}

TEST_P(BothLayouts, ReadsExportsWithNamesOrdinalsAndForwarders) {
  const auto tables = Read(MakeTablesImage(Sample(GetParam().first, GetParam().second)));
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  const std::vector<probe::TExport> expected{
      {5, "Alias", {}}, {1, "Answer", {}}, {2, "Forwarded", "other.Target"}};
  EXPECT_EQ(tables.Exports.Entries, expected);
  EXPECT_EQ(tables.Exports.OrdinalBase, 1u);
}

INSTANTIATE_TEST_SUITE_P(Imports, BothLayouts,
                         ::testing::Values(std::pair{kMachineI386, kMagicPe32},
                                           std::pair{kMachineAmd64, kMagicPe32Plus}));

struct LookupCase {
  const char* Name;
  TImportedFunction Function;
  bool Exported;
};

class ExportLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ExportLookup, AFunctionIsExportedByItsNameOrItsOrdinalForwardedOrNot) {
  TablesPlan plan = Sample(kMachineAmd64, kMagicPe32Plus);
  plan.OrdinalBase = 4;
  plan.Exports = {{"Answer", 4, {}}, {"Forwarded", 6, "other.#3"}, {{}, 9, {}}};
  const auto tables = Read(MakeTablesImage(plan));
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  EXPECT_EQ(tables.Exports.Has(GetParam().Function), GetParam().Exported);
}

INSTANTIATE_TEST_SUITE_P(Imports, ExportLookup,
                         ::testing::Values(LookupCase{"Name", ByName("Answer"), true},
                                           LookupCase{"ForwardedName", ByName("Forwarded"), true},
                                           LookupCase{"OtherName", ByName("Question"), false},
                                           LookupCase{"NamesAreCaseSensitive", ByName("answer"), false},
                                           LookupCase{"OrdinalOfAName", ByOrdinal(4), true},
                                           LookupCase{"OrdinalOfAForwarder", ByOrdinal(6), true},
                                           LookupCase{"OrdinalWithoutName", ByOrdinal(9), true},
                                           LookupCase{"OrdinalBelowTheBase", ByOrdinal(1), false},
                                           LookupCase{"OrdinalWithoutFunction", ByOrdinal(7), false},
                                           LookupCase{"OrdinalPastTheTable", ByOrdinal(10), false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Imports, ExportNamesOutOfOrderAreSortedForTheLookUp) {
  // Linkers sort the names, and the reader then keeps their order; a table
  // that is out of order is sorted, and the look-ups find the first entry
  // of a name or of an ordinal in that order.
  probe::TExports exports;
  exports.Entries = {{4, "d", {}}, {3, "c", "x.y"}, {9, {}, {}}, {2, "b", {}}, {1, "a", {}},
                     {7, "c", {}}, {9, "z", {}}, {0x10005, "big", {}}};
  exports.Index();
  EXPECT_EQ(exports.Entries.front().Name, "a");
  for (const char* name : {"a", "b", "c", "d", "z", "big"}) EXPECT_TRUE(exports.Has(ByName(name))) << name;
  EXPECT_EQ(exports.Find(ByName("c"))->Forwarder, "x.y");
  EXPECT_EQ(exports.Find(ByOrdinal(7))->Name, "c");
  EXPECT_EQ(exports.Find(ByOrdinal(9))->Name, "z");
  EXPECT_FALSE(exports.Has(ByName("e")));
  // Imports name 16-bit ordinals: 0x10005 is not 5.
  EXPECT_FALSE(exports.Has(ByOrdinal(5)));
}

// Sections that overlap, as no linker writes them: the export addresses
// start where an earlier section maps them and end where only a later one
// does. Each is read where the first section that holds it maps it, as a
// field read by itself is, and not all from the section that holds them all.
TEST(Imports, AnArrayAcrossOverlappingSectionsIsReadAsItsFieldsAre) {
  constexpr std::uint32_t kFirstAt = 0x400;   // maps 0x1000 to 0x1020
  constexpr std::uint32_t kSecondAt = 0x800;  // maps 0x1000 to 0x2000
  constexpr std::uint32_t kDirectory = 0x100;
  constexpr std::uint32_t kAddresses = 0x10;
  ImageBuilder image(kMachineAmd64, kMagicPe32Plus);
  image.Section(0x1000, 0x20, 0x20, kFirstAt).Section(0x1000, 0x1000, 0x1000, kSecondAt);
  image.Directory(0, 0x1000 + kDirectory, 0x28);
  // Ordinal base 1, eight functions, no names.
  image.Put(kSecondAt + kDirectory + 16, 1, 4).Put(kSecondAt + kDirectory + 20, 8, 4);
  image.Put(kSecondAt + kDirectory + 28, 0x1000 + kAddresses, 4);
  // The first four addresses are the first section's, the last four the
  // second's; where the first section maps them, the second holds zeros.
  for (std::uint32_t i = 0; i < 4; ++i) image.Put(kFirstAt + kAddresses + 4 * i, 0x1800, 4);
  for (std::uint32_t i = 4; i < 8; ++i) image.Put(kSecondAt + kAddresses + 4 * i, 0x1800, 4);
  const auto tables = Read(image.Bytes());
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  EXPECT_EQ(tables.Exports.Entries.size(), 8u);
  for (std::uint16_t ordinal = 1; ordinal <= 8; ++ordinal) {
    EXPECT_TRUE(tables.Exports.Has(ByOrdinal(ordinal))) << ordinal;
  }
}

// The loader tries an import's hint before it looks the name up; so does
// the look-up, and it takes the hint only for the name's first entry.
TEST(Imports, AHintIsCheckedBeforeItIsTaken) {
  probe::TExports exports;
  exports.Entries = {{1, "a", {}}, {2, "b", {}}, {3, "b", {}}, {4, "c", {}}};
  exports.Index();
  struct Case {
    const char* Name;
    std::uint16_t Hint;
    std::optional<std::uint32_t> Ordinal;
  };
  for (const Case& c : {Case{"c", 3, 4}, Case{"c", 0, 4}, Case{"b", 2, 2}, Case{"a", 60000, 1}, Case{"d", 1, {}}}) {
    const probe::TExport* found = exports.Find({c.Name, std::nullopt, c.Hint});
    EXPECT_EQ(found ? std::optional(found->Ordinal) : std::nullopt, c.Ordinal) << c.Name << " with hint " << c.Hint;
  }
}

// The names are views into what the tables keep: they outlive the bytes
// they were read from and the tables read, as long as a copy lives.
TEST(Imports, NamesLiveWithAnyCopyOfTheTables) {
  for (const auto read : {probe::ReadImageTables, probe::ReadImageTablesOneByOne}) {
    std::optional<probe::TExports> exports;
    std::optional<std::vector<probe::TImportedDll>> imports;
    std::shared_ptr<const void> importNames;
    {
      const auto image = std::make_unique<std::vector<std::uint8_t>>(
          MakeTablesImage(Sample(kMachineAmd64, kMagicPe32Plus)));
      rtl::TMemoryStream stream(*image);
      const probe::TImageTables tables = read(stream, ImageBuilder::kNtHeadersAt);
      exports = tables.Exports;
      imports = tables.Imports;
      importNames = tables.ImportNames;
    }
    ASSERT_EQ(exports->Entries.size(), 3u);
    EXPECT_EQ(exports->Entries.front().Name, "Alias");
    EXPECT_EQ(exports->Find(ByName("Forwarded"))->Forwarder, "other.Target");
    ASSERT_EQ(imports->size(), 3u);
    EXPECT_EQ(imports->front().Functions.back().Name, "GetLastError");
  }
}

// What the reader takes in one piece, it takes as it would name by name:
// the sample in both layouts, and the mingw-w64 DLLs where they are
// installed (with their forwarders, imports and thousands of names).
TEST(Imports, NamesInOnePieceAreTheNamesOneByOne) {
  // The last name longer than the reader's first reach past it.
  TablesPlan longLast = Sample(kMachineAmd64, kMagicPe32Plus);
  longLast.Exports.push_back({std::string(300, 'z'), 6, {}});
  std::vector<std::vector<std::uint8_t>> images{MakeTablesImage(Sample(kMachineAmd64, kMagicPe32Plus)),
                                                MakeTablesImage(Sample(kMachineI386, kMagicPe32)),
                                                MakeTablesImage(longLast)};
  std::error_code error;
  for (const char* folder : {"/usr/x86_64-w64-mingw32/lib", "/usr/i686-w64-mingw32/lib"}) {
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      if (item.path().extension() != ".dll") continue;
      std::ifstream in(item.path(), std::ios::binary);
      images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::size_t exports = 0;
  std::size_t imports = 0;
  for (const std::vector<std::uint8_t>& image : images) {
    rtl::TMemoryStream probed(image);
    const probe::TProbeResult result = probe::ProbeStreamResult(probed);
    rtl::TMemoryStream atOnce(image);
    rtl::TMemoryStream oneByOne(image);
    const probe::TImageTables fast = probe::ReadImageTables(atOnce, result.NtHeadersAt);
    const probe::TImageTables slow = probe::ReadImageTablesOneByOne(oneByOne, result.NtHeadersAt);
    EXPECT_EQ(fast.Problem, slow.Problem);
    EXPECT_EQ(fast.Imports, slow.Imports);
    EXPECT_EQ(fast.Exports.Entries, slow.Exports.Entries);
    exports += fast.Exports.Entries.size();
    imports += fast.Imports.size();
  }
  EXPECT_GT(exports, 0u);
  EXPECT_GT(imports, 0u);
  EXPECT_TRUE(Read(images[2]).Exports.Has(ByName(std::string(300, 'z'))));
}

TEST(Imports, AnImageWithoutTablesHasNone) {
  const auto tables = Read(MakeTablesImage({}));
  EXPECT_EQ(tables.Problem, TTableProblem::None);
  EXPECT_TRUE(tables.Imports.empty());
  EXPECT_TRUE(tables.Exports.Entries.empty());
}

TEST(Imports, OldLinkersWithoutALookupTableHaveTheNamesInTheAddressTable) {
  TablesLayout layout;
  auto bytes = MakeTablesImage({kMachineI386, kMagicPe32, {{"a.dll", {std::string("F")}}}, {}}, &layout);
  PutAt(bytes, TablesLayout::FileAt(layout.ImportDirectory), 0, 4);  // OriginalFirstThunk
  const auto tables = Read(bytes);
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  ASSERT_EQ(tables.Imports.size(), 1u);
  EXPECT_EQ(tables.Imports[0].Functions, std::vector{ByName("F")});
}

TEST(Imports, OldDelayLoadDescriptorsHoldAddresses) {
  TablesLayout layout;
  auto bytes = MakeTablesImage({kMachineI386, kMagicPe32, {{"d.dll", {std::string("F")}, true}}, {}}, &layout);
  constexpr std::uint64_t kImageBase = 0x400000;
  PutAt(bytes, ImageBuilder::kNtHeadersAt + 24 + 28, kImageBase, 4);
  const std::uint64_t descriptor = TablesLayout::FileAt(layout.DelayDirectory);
  PutAt(bytes, descriptor, 0, 4);  // not RVA-based
  for (std::uint64_t field : {4, 16}) {
    std::uint64_t rva = 0;
    for (int i = 3; i >= 0; --i) rva = rva << 8 | bytes[descriptor + field + i];
    PutAt(bytes, descriptor + field, rva + kImageBase, 4);
  }
  const auto tables = Read(bytes);
  ASSERT_EQ(tables.Problem, TTableProblem::None);
  const std::vector<probe::TImportedDll> expected{{"d.dll", true, {ByName("F")}}};
  EXPECT_EQ(tables.Imports, expected);
}

// A hostile table: the bytes to read, the problem and the table it is in.
struct HostileCase {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  TTableProblem Problem;
  TTable In;
  friend void PrintTo(const HostileCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

std::vector<HostileCase> HostileCases() {
  using namespace probe::limits;
  const TablesPlan one{kMachineAmd64, kMagicPe32Plus, {{"a.dll", {std::string("F")}}}, {}};
  const TablesPlan delayed{kMachineAmd64, kMagicPe32Plus, {{"d.dll", {std::string("F")}, true}}, {}};
  const TablesPlan exporting{kMachineAmd64, kMagicPe32Plus, {}, {{"F", 1, {}}, {"G", 2, {}}}};
  // The image of APlan with AChange applied to its bytes and layout.
  const auto broken = [](const TablesPlan& APlan, auto AChange, std::uint32_t AExtra = 0) {
    TablesLayout layout;
    auto bytes = MakeTablesImage(APlan, &layout, AExtra);
    AChange(bytes, layout);
    return bytes;
  };
  const auto exportField = [](std::size_t AOffset, std::uint64_t AValue) {
    return [=](std::vector<std::uint8_t>& ABytes, const TablesLayout& ALayout) {
      PutAt(ABytes, TablesLayout::FileAt(ALayout.ExportDirectory) + AOffset, AValue, 4);
    };
  };
  const std::uint32_t manyDescriptors = 20 * (kMaxImportedDlls + 1);
  const std::uint32_t manyThunks = 8 * (kMaxFunctionsPerDll + 1);
  return {
      {"DirectoryOutsideEverySection",
       broken(one, [](auto& ABytes, auto&) { PutAt(ABytes, ImageBuilder::kNtHeadersAt + 24 + 112 + 8, 0x90000, 4); }),
       TTableProblem::OutsideFile, TTable::Imports},
      {"DllNamePastTheFile",
       broken(one, [](auto& ABytes, auto& ALayout) {
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory) + 12, 0x7FFFFFF0, 4);
       }),
       TTableProblem::OutsideFile, TTable::Imports},
      {"ThunksRunOffTheSection",
       broken(one, [](auto& ABytes, auto& ALayout) {
         // The lookup table starts in the section's last 8 bytes, which are not zero.
         const std::uint32_t last = ALayout.End;
         PutAt(ABytes, TablesLayout::FileAt(last), 0x8000000000000001ull, 8);
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory), last, 4);
       }),
       TTableProblem::OutsideFile, TTable::Imports},
      {"NameWithoutItsEnd",
       broken(one, [](auto& ABytes, auto& ALayout) {
         // The DLL's name runs to the end of the section: no zero after it.
         for (std::uint32_t i = 0; i < 8; ++i) PutAt(ABytes, TablesLayout::FileAt(ALayout.End + i), 'A', 1);
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory) + 12, ALayout.End, 4);
       }),
       TTableProblem::NameWithoutEnd, TTable::Imports},
      {"NameLongerThanAnyCompilerWrites",
       broken(one, [](auto& ABytes, auto& ALayout) {
         for (std::uint32_t i = 0; i <= kMaxNameLength; ++i) PutAt(ABytes, TablesLayout::FileAt(ALayout.End + i), 'A', 1);
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory) + 12, ALayout.End, 4);
       }, kMaxNameLength + 8),
       TTableProblem::NameWithoutEnd, TTable::Imports},
      {"DescriptorsWithoutEnd",
       broken(one, [&](auto& ABytes, auto& ALayout) {
         // The one descriptor again and again: a table that never ends, or loops.
         for (std::uint32_t i = 0; i < manyDescriptors; i += 20) {
           for (std::uint32_t field = 0; field < 20; field += 4) {
             const std::uint64_t from = TablesLayout::FileAt(ALayout.ImportDirectory) + field;
             std::uint64_t value = 0;
             for (int b = 3; b >= 0; --b) value = value << 8 | ABytes[from + b];
             PutAt(ABytes, TablesLayout::FileAt(ALayout.End) + i + field, value, 4);
           }
         }
         PutAt(ABytes, ImageBuilder::kNtHeadersAt + 24 + 112 + 8, ALayout.End, 4);
       }, manyDescriptors),
       TTableProblem::TooLarge, TTable::Imports},
      {"ThunksWithoutEnd",
       broken(one, [&](auto& ABytes, auto& ALayout) {
         for (std::uint32_t i = 0; i < manyThunks; i += 8) {
           PutAt(ABytes, TablesLayout::FileAt(ALayout.End) + i, 0x8000000000000001ull, 8);
         }
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory), ALayout.End, 4);
       }, manyThunks),
       TTableProblem::TooLarge, TTable::Imports},
      {"ThunksLoopBackIntoTheDescriptors",
       broken(one, [](auto& ABytes, auto& ALayout) {
         // The lookup table is the descriptor itself: its RVAs read as names.
         PutAt(ABytes, TablesLayout::FileAt(ALayout.ImportDirectory), ALayout.ImportDirectory, 4);
       }),
       TTableProblem::None, TTable::None},
      {"DelayNamePastTheFile",
       broken(delayed, [](auto& ABytes, auto& ALayout) {
         PutAt(ABytes, TablesLayout::FileAt(ALayout.DelayDirectory) + 4, 0x7FFFFFF0, 4);
       }),
       TTableProblem::OutsideFile, TTable::DelayImports},
      {"MillionsOfExports", broken(exporting, exportField(20, 5'000'000)), TTableProblem::TooLarge,
       TTable::Exports},
      {"MillionsOfExportNames", broken(exporting, exportField(24, 5'000'000)), TTableProblem::TooLarge,
       TTable::Exports},
      {"ExportNameBoundToAnOrdinalOutOfRange",
       broken(exporting, [](auto& ABytes, auto& ALayout) {
         std::uint64_t ordinals = 0;
         for (int b = 3; b >= 0; --b) ordinals = ordinals << 8 | ABytes[TablesLayout::FileAt(ALayout.ExportDirectory) + 36 + b];
         PutAt(ABytes, TablesLayout::FileAt(std::uint32_t(ordinals)), 2, 2);  // the table has 0 and 1
       }),
       TTableProblem::OrdinalOutOfRange, TTable::Exports},
      {"ExportAddressesPastTheFile", broken(exporting, exportField(28, 0x7FFFFFF0)), TTableProblem::OutsideFile,
       TTable::Exports},
      {"CutInsideTheTables", CutTo(MakeTablesImage(one), TablesLayout::kSectionAt + 20),
       TTableProblem::OutsideFile, TTable::Imports},
  };
}

class HostileTables : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTables, EndAsAProblemOfTheirOwnWithBoundedReads) {
  CountingStream stream(GetParam().Bytes);
  const auto tables = probe::ReadImageTables(stream, ImageBuilder::kNtHeadersAt);
  EXPECT_EQ(tables.Problem, GetParam().Problem);
  EXPECT_EQ(tables.ProblemIn, GetParam().In);
  EXPECT_LE(stream.BytesAsked, probe::limits::kMaxBytesRead + 4096 * 2);
}

INSTANTIATE_TEST_SUITE_P(Imports, HostileTables, ::testing::ValuesIn(HostileCases()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Imports, ATableThatCostsMoreReadsThanTheBudgetStopsThere) {
  // Names scattered one a block apart: every name a fresh read.
  using namespace probe::limits;
  constexpr std::uint32_t kNames = 9000;
  TablesLayout layout;
  auto bytes = MakeTablesImage({kMachineAmd64, kMagicPe32Plus, {{"a.dll", {std::string("F")}}}, {}}, &layout,
                               8 * (kNames + 1) + 4096 * kNames);
  const std::uint32_t thunks = layout.End;
  for (std::uint32_t i = 0; i < kNames; ++i) {
    const std::uint32_t name = thunks + 8 * (kNames + 1) + 4096 * i;
    PutAt(bytes, TablesLayout::FileAt(thunks) + 8 * i, name, 8);
    PutAt(bytes, TablesLayout::FileAt(name) + 2, 'F', 1);
  }
  PutAt(bytes, TablesLayout::FileAt(layout.ImportDirectory), thunks, 4);
  CountingStream stream(bytes);
  const auto tables = probe::ReadImageTables(stream, ImageBuilder::kNtHeadersAt);
  EXPECT_EQ(tables.Problem, TTableProblem::TooLarge);
  EXPECT_LE(stream.BytesAsked, kMaxBytesRead + 4096 * 2);
}

TEST(Imports, DescribesEachProblemWithItsTable) {
  EXPECT_EQ(probe::DescribeTableProblem(TTableProblem::NameWithoutEnd, TTable::Imports),
            "import table: a name without its end");
  EXPECT_EQ(probe::DescribeTableProblem(TTableProblem::TooLarge, TTable::Exports),
            "export table: larger than any real image's");
  EXPECT_EQ(probe::FunctionText(ByOrdinal(12)), "#12");
  EXPECT_EQ(probe::FunctionText(ByName("F")), "F");
}

}  // namespace
