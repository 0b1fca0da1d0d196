// The closure of an image's imports on small images written to disk: where
// each DLL is found, whether it loads, what it lacks, delay-loaded failures
// as warnings, chains, cycles, and each file read once.
#include "deps/Resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "rtl/Paths.h"
#include "support/TablesImage.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using probe::TProcessKind;
using deps::TClosure;
using deps::TDependency;
using deps::TFoundIn;
using deps::TMissingFunction;
using deps::TSeverity;

// The defaults make a plain need: one function, F, asked for by name and bound at load. X64 and
// X86 export F by default, so a DLL built with their defaults satisfies it. A std::uint16_t in
// place of a string asks by ordinal.
TestImport Needs(std::string ADll, std::vector<TestFunction> AFunctions = {std::string("F")}, bool ADelay = false) {
  return {std::move(ADll), std::move(AFunctions), ADelay};
}

// The default export table holds F at ordinal 1 with no forwarder, so an import by name F or by
// ordinal 1 is met, and a test that wants a lack has to ask for something else.
TablesPlan X64(std::vector<TestImport> AImports, std::vector<TestExport> AExports = {{"F", 1, {}}}) {
  return {kMachineAmd64, kMagicPe32Plus, std::move(AImports), std::move(AExports)};
}

// Machine and magic change together here, and the default exports are those of X64. A DLL swapped
// from one to the other therefore fails for its width and not for what it exports.
TablesPlan X86(std::vector<TestImport> AImports, std::vector<TestExport> AExports = {{"F", 1, {}}}) {
  return {kMachineI386, kMagicPe32, std::move(AImports), std::move(AExports)};
}

// GoogleTest builds a new fixture for each test, so no test sees the DLLs that another one wrote.
// The folder of app.exe is also where the tests put the DLLs that lie beside it.
class Deps : public ::testing::Test {
 protected:
  // Returns the full path of the written file, which tests later compare with the Path that the
  // closure reports, to tell two files of the same name apart.
  rtl::String Put(const char* AName, const TablesPlan& APlan, const TempDir& AFolder) {
    return AFolder.Write(rtl::FromUtf8(AName), MakeTablesImage(APlan));
  }
  rtl::String Put(const char* AName, const TablesPlan& APlan) { return Put(AName, APlan, FImageFolder); }

  // The search order of a system other than Windows, with the given folders.
  TClosure Resolve(const rtl::String& AImage, std::vector<rtl::String> ASearch = {},
                   std::optional<TProcessKind> AKind = std::nullopt) {
    // Known DLLs, system folders and PATH folders keep their defaults. With WindowsShipsIsSystem
    // set, a name on the shipped list, such as KERNEL32.dll, is settled by name alone, with no
    // file on disk.
    deps::TSearchOrder order;
    order.SearchFolders = std::move(ASearch);
    order.WindowsShipsIsSystem = true;
    // A new resolver for each call starts with no files read, so the count taken below belongs to
    // this one resolution. The closure outlives the resolver, so it must not refer to anything
    // that the resolver owns.
    deps::TDependencyResolver resolver(std::move(order));
    TClosure closure = resolver.Resolve(AImage, AKind);
    FFilesRead = resolver.FilesRead();
    return closure;
  }

  // Keeps the order and the spelling of the closure, so comparing the result checks the order of
  // the walk and not just which DLLs are in it.
  static std::vector<std::string> Names(const TClosure& AClosure) {
    std::vector<std::string> names;
    for (const TDependency& dependency : AClosure.Dependencies) names.push_back(dependency.Name);
    return names;
  }

  // Compares with case, so a test must give the name as the closure lists it, for example
  // "Known.DLL" and not "known.dll". The reference points into AClosure and is valid only as long
  // as that closure lives.
  static const TDependency& Named(const TClosure& AClosure, const std::string& AName) {
    const auto found = std::find_if(AClosure.Dependencies.begin(), AClosure.Dependencies.end(),
                                    [&](const TDependency& ADependency) { return ADependency.Name == AName; });
    // GoogleTest reports the exception as a failure of the test. Without it a missing name would
    // dereference the end iterator, and an ASSERT cannot be used in a function that returns a
    // value.
    if (found == AClosure.Dependencies.end()) throw std::runtime_error("no dependency " + AName);
    return *found;
  }

  TempDir FImageFolder;
  // Overwritten by each call of Resolve, so it has to be checked before the next one.
  std::size_t FFilesRead = 0;
};

TEST_F(Deps, AChainOfThreeThatCyclesBackIsWalkedOnceEach) {
  const auto exe = Put("app.exe", X64({Needs("a.dll")}));
  Put("a.dll", X64({Needs("b.dll")}));
  Put("b.dll", X64({Needs("c.dll")}));
  // Closes the cycle with another spelling. Names have to be matched without regard to case, or
  // A.DLL would appear as a fourth dependency.
  Put("c.dll", X64({Needs("A.DLL")}));
  const TClosure closure = Resolve(exe);
  EXPECT_EQ(closure.Error, "");
  EXPECT_EQ(closure.Kind, TProcessKind::X64);
  EXPECT_EQ(Names(closure), (std::vector<std::string>{"a.dll", "b.dll", "c.dll"}));
  for (const TDependency& dependency : closure.Dependencies) {
    EXPECT_EQ(dependency.FoundIn, TFoundIn::ImageFolder) << dependency.Name;
    EXPECT_TRUE(dependency.Loads) << dependency.Name;
    EXPECT_EQ(deps::SeverityOf(dependency), TSeverity::Fine) << dependency.Name;
  }
  // NeededBy holds the full path of the importing file, not just its name.
  EXPECT_EQ(rtl::ToUtf8(Named(closure, "c.dll").NeededBy), rtl::ToUtf8(FImageFolder.Child(u"b.dll")));
  // The image itself counts as a read: app.exe, a.dll, b.dll and c.dll make four. The import that
  // leads back to a.dll adds none.
  EXPECT_EQ(FFilesRead, 4u);
  EXPECT_EQ(deps::ClosureStatus(closure), 0);
}

TEST_F(Deps, ADllThatManyNeedIsListedAndReadOnce) {
  const auto exe = Put("app.exe", X64({Needs("a.dll"), Needs("b.dll"), Needs("shared.dll")}));
  Put("a.dll", X64({Needs("shared.dll")}));
  // Spelled differently from the import in app.exe. The entry keeps the spelling that was met
  // first, "shared.dll".
  Put("b.dll", X64({Needs("Shared.dll")}));
  Put("shared.dll", X64({}));
  const TClosure closure = Resolve(exe);
  // The order shows that the walk goes level by level: the direct imports of app.exe come first.
  // Going down into a.dll at once would have put shared.dll before b.dll.
  EXPECT_EQ(Names(closure), (std::vector<std::string>{"a.dll", "b.dll", "shared.dll"}));
  EXPECT_EQ(FFilesRead, 4u);
  EXPECT_EQ(deps::ClosureStatus(closure), 0);
}

// Two paths to one file (a hard link here) share one reading, and threads
// that ask for the same files at once read each of them once, whichever
// asks first.
TEST(DepsFiles, EachFileIsReadOnceByItsIdentityWhateverThePathOrThread) {
  TempDir folder;
  std::vector<rtl::String> paths;
  // The forty files are built from one and the same plan, so a cache that told files apart by
  // their contents would not arrive at 40.
  for (int i = 0; i < 40; ++i) {
    paths.push_back(folder.Write(rtl::FromUtf8("d" + std::to_string(i) + ".dll"), MakeTablesImage(X64({}))));
  }
  std::filesystem::create_hard_link(folder.Path() / "d0.dll", folder.Path() / "link.dll");
  paths.push_back(folder.Child(u"link.dll"));
  deps::TFileCache cache;
  std::vector<std::thread> threads;
  // Sized before a thread starts and not resized after. Each thread appends only to its own inner
  // vector, so this needs no lock.
  std::vector<std::vector<const deps::TFile*>> seen(8);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread goes through all 41 paths from a different start. Thread 7 begins at index 35,
      // reaches link.dll at i = 5 and wraps round to d0.dll at i = 6, so the threads ask for the
      // same files in overlapping order.
      for (std::size_t i = 0; i < paths.size(); ++i) seen[t].push_back(&cache.Read(paths[(i + t * 5) % paths.size()]));
    });
  }
  // The joins must come before the checks, which read what the threads wrote.
  for (std::thread& thread : threads) thread.join();
  // 41 paths but 40 files, as link.dll and d0.dll are one file.
  EXPECT_EQ(cache.FilesRead(), 40u);
  EXPECT_EQ(&cache.Read(paths.back()), &cache.Read(paths.front()));
  for (std::size_t t = 0; t < seen.size(); ++t) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Compares addresses, not contents: the references handed out while the cache was still
      // filling must be the ones it returns now. An entry that moved as the cache grew would fail
      // here.
      EXPECT_EQ(seen[t][i], &cache.Read(paths[(i + t * 5) % paths.size()]));
    }
  }
  EXPECT_TRUE(probe::IsVerdict(cache.Read(paths.back()).Probe));
}

// One dependency of app.exe, and how it fares.
struct OutcomeCase {
  const char* Name;
  std::vector<TestImport> Imports;           // of app.exe, an x64 program
  std::optional<TablesPlan> Dll;             // d.dll beside it; none: missing
  TFoundIn FoundIn;
  bool Loads;
  std::vector<TMissingFunction> Missing;
  TSeverity Severity;
  // What ClosureStatus gives: 0 when all is fine or there are only warnings, 1 for a failure. The
  // 2 for an error is checked in tests of its own.
  int Status;
  std::optional<std::uint32_t> Ntstatus;  // what the loader, or the delay-loaded call, raises
  // GoogleTest finds this through argument-dependent lookup and prints the name of the row instead
  // of the bytes of the struct.
  friend void PrintTo(const OutcomeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class DependencyOutcomes : public Deps, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DependencyOutcomes, EachFailureIsSaidAndDelayLoadedOnesOnlyWarn) {
  const OutcomeCase& row = GetParam();
  const auto exe = Put("app.exe", X64(row.Imports));
  // A row without a plan writes no d.dll. The import then finds nothing, unless its name alone
  // settles it, as with the API sets and KERNEL32.dll.
  if (row.Dll) Put("d.dll", *row.Dll);
  const TClosure closure = Resolve(exe);
  ASSERT_EQ(closure.Error, "");
  // Has to stop the test on failure, since the next line takes the first element.
  ASSERT_EQ(closure.Dependencies.size(), 1u);
  const TDependency& dependency = closure.Dependencies[0];
  EXPECT_EQ(dependency.FoundIn, row.FoundIn);
  EXPECT_EQ(dependency.Loads, row.Loads);
  EXPECT_EQ(dependency.Missing, row.Missing);
  EXPECT_EQ(deps::SeverityOf(dependency), row.Severity);
  EXPECT_EQ(deps::ClosureStatus(closure), row.Status);
  EXPECT_EQ(deps::StatusOf(dependency), row.Ntstatus);
  // The chain starts with the file name of the image and ends with the DLL as the import spells
  // it.
  EXPECT_EQ(dependency.Chain, (std::vector<std::string>{"app.exe", row.Imports[0].Dll}));
}

// The fields are given by position, and {} for Dll means no file, not an empty plan. Loads and
// Missing are independent: in LacksAnOrdinal the DLL exports ordinal 1 only, so of the ordinals 1
// and 5 just "#5" is missing, and the DLL still loads while the row is a failure. Delay-loading
// turns the same fault into a warning with status 0 and another code: a missing DLL gives
// 0xc0000135 when needed at start and 0xc06d007e when delay-loaded.
const OutcomeCase kOutcomes[] = {
    {"Loads", {Needs("d.dll")}, X64({}), TFoundIn::ImageFolder, true, {}, TSeverity::Fine, 0, {}},
    {"Missing", {Needs("d.dll")}, {}, TFoundIn::Nowhere, false, {}, TSeverity::Failure, 1, 0xc0000135},
    {"MissingDelayLoaded", {Needs("d.dll", {std::string("F")}, true)}, {}, TFoundIn::Nowhere, false, {},
     TSeverity::Warning, 0, 0xc06d007e},
    {"OtherWidth", {Needs("d.dll")}, X86({}), TFoundIn::ImageFolder, false, {}, TSeverity::Failure, 1, 0xc000007b},
    {"OtherWidthDelayLoaded", {Needs("d.dll", {std::string("F")}, true)}, X86({}), TFoundIn::ImageFolder, false,
     {}, TSeverity::Warning, 0, 0xc06d007e},
    {"LacksAFunction", {Needs("d.dll", {std::string("F"), std::string("G")})}, X64({}), TFoundIn::ImageFolder,
     true, {{"G", false}}, TSeverity::Failure, 1, 0xc0000139},
    {"LacksAnOrdinal", {Needs("d.dll", {std::uint16_t{1}, std::uint16_t{5}})}, X64({}), TFoundIn::ImageFolder,
     true, {{"#5", false}}, TSeverity::Failure, 1, 0xc0000138},
    {"LacksADelayLoadedFunction", {Needs("d.dll", {std::string("G")}, true)}, X64({}), TFoundIn::ImageFolder,
     true, {{"G", true}}, TSeverity::Warning, 0, 0xc06d007f},
    {"UnknownMachine", {Needs("d.dll")}, TablesPlan{0x1234, kMagicPe32Plus, {}, {}}, TFoundIn::ImageFolder, false,
     {}, TSeverity::Failure, 1, 0xc000007b},
    {"WindowsShipsIt", {Needs("KERNEL32.dll")}, {}, TFoundIn::System, true, {}, TSeverity::Fine, 0, {}},
    {"ApiSet", {Needs("api-ms-win-crt-runtime-l1-1-0.dll")}, {}, TFoundIn::ApiSet, true, {}, TSeverity::Fine, 0, {}},
    {"ExtApiSet", {Needs("EXT-MS-WIN-something-l1-1-0.dll")}, {}, TFoundIn::ApiSet, true, {}, TSeverity::Fine, 0,
     {}},
    {"ARedistributableIsNotTheSystems", {Needs("vcruntime140.dll")}, {}, TFoundIn::Nowhere, false, {},
     TSeverity::Failure, 1, 0xc0000135},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique in the table
// and made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Deps, DependencyOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// app.exe imports F from b.dll, whose export F forwards; the other DLLs lie
// beside it. What the loader then loads, and how the last DLL fares.
struct ForwardCase {
  const char* Name;
  // In a row with more than one name in Names, the first export must be the forwarding F, because
  // the test builds the expected Forwarder text from element 0.
  std::vector<TestExport> BExports;
  std::vector<std::pair<const char*, TablesPlan>> Others;
  bool Delay;                             // app.exe's import of b.dll is delay-loaded
  // Starts with b.dll, then the targets as the forwarders lead to them. The test takes element 1
  // as the DLL that b.dll forwards to.
  std::vector<std::string> Names;         // the closure, in the order of the walk
  std::vector<TMissingFunction> Missing;  // of the last DLL
  std::optional<std::uint32_t> Ntstatus;  // of the last DLL
  int Status;
  friend void PrintTo(const ForwardCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class Forwarders : public Deps, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarders, AnImportThatLandsOnAForwarderLoadsItsTarget) {
  const ForwardCase& row = GetParam();
  const auto exe = Put("app.exe", X64({Needs("b.dll", {std::string("F")}, row.Delay)}));
  Put("b.dll", X64({}, row.BExports));
  for (const auto& [name, plan] : row.Others) Put(name, plan);
  const TClosure closure = Resolve(exe);
  ASSERT_EQ(closure.Error, "");
  // Stops the test on a mismatch, as the lines below index the closure by the sizes in the row.
  ASSERT_EQ(Names(closure), row.Names);
  // The last DLL is where the forwarding ends, so a lack or a failure to load shows there.
  const TDependency& last = closure.Dependencies.back();
  EXPECT_EQ(last.Missing, row.Missing);
  EXPECT_EQ(deps::StatusOf(last), row.Ntstatus);
  EXPECT_EQ(deps::ClosureStatus(closure), row.Status);
  // Only b.dll is in the closure when F does not forward, so there is no second entry to look at.
  if (row.Names.size() < 2) return;
  // The DLL that the forwarder sends the loader to is needed by the
  // forwarding DLL, and the chain goes through it.
  const TDependency& forwarded = closure.Dependencies[1];
  EXPECT_EQ(rtl::ToUtf8(rtl::ExtractFileName(forwarded.NeededBy)), "b.dll");
  EXPECT_EQ(forwarded.Chain, (std::vector<std::string>{"app.exe", "b.dll", row.Names[1]}));
  // For the export F with the target "c.G" this is "b.dll!F -> c.G", the same text that a missing
  // function carries when it was asked for through a forwarder.
  EXPECT_EQ(forwarded.Forwarder, "b.dll!F -> " + row.BExports[0].Forwarder);
}

// A target such as "c.G" stands for G in c.dll, and "c.#7" for ordinal 7 there. In ThroughAChain,
// F leads to c.G and that to d.H, so d.dll comes third. In InALoopThatEnds, c.G leads back to b.F,
// which has been followed already: the walk stops with two DLLs and nothing missing.
// FromADelayLoadedImport lacks c.dll just as ToAMissingDll does, but it inherits the delay of
// app.exe's import, so its status is 0 and not 1.
const ForwardCase kForwardCases[] = {
    {"ToADllBeside", {{"F", 1, "c.G"}}, {{"c.dll", X64({}, {{"G", 1, {}}})}}, false, {"b.dll", "c.dll"}, {}, {}, 0},
    {"ToAMissingDll", {{"F", 1, "c.G"}}, {}, false, {"b.dll", "c.dll"}, {}, 0xc0000135, 1},
    {"ToADllThatLacksIt", {{"F", 1, "c.G"}}, {{"c.dll", X64({}, {{"H", 1, {}}})}}, false, {"b.dll", "c.dll"},
     {{"G", false, "b.dll!F -> c.G"}}, 0xc0000139, 1},
    {"ToAnOrdinalThatIsNotThere", {{"F", 1, "c.#7"}}, {{"c.dll", X64({}, {{"H", 1, {}}})}}, false,
     {"b.dll", "c.dll"}, {{"#7", false, "b.dll!F -> c.#7"}}, 0xc0000138, 1},
    {"ToADllOfTheOtherWidth", {{"F", 1, "c.G"}}, {{"c.dll", X86({}, {{"G", 1, {}}})}}, false, {"b.dll", "c.dll"},
     {}, 0xc000007b, 1},
    {"ThroughAChain", {{"F", 1, "c.G"}}, {{"c.dll", X64({}, {{"G", 1, "d.H"}})}, {"d.dll", X64({}, {{"H", 1, {}}})}},
     false, {"b.dll", "c.dll", "d.dll"}, {}, {}, 0},
    {"ThroughAChainToNothing", {{"F", 1, "c.G"}}, {{"c.dll", X64({}, {{"G", 1, "d.H"}})}}, false,
     {"b.dll", "c.dll", "d.dll"}, {}, 0xc0000135, 1},
    {"InALoopThatEnds", {{"F", 1, "c.G"}}, {{"c.dll", X64({}, {{"G", 1, "b.F"}})}}, false, {"b.dll", "c.dll"}, {},
     {}, 0},
    {"FromADelayLoadedImport", {{"F", 1, "c.G"}}, {}, true, {"b.dll", "c.dll"}, {}, 0xc06d007e, 0},
    {"ToAnApiSet", {{"F", 1, "api-ms-win-core-synch-l1-2-0.G"}}, {}, false,
     {"b.dll", "api-ms-win-core-synch-l1-2-0.dll"}, {}, {}, 0},
    // A forwarder that nobody imports pulls in nothing.
    {"OnlyWhenImported", {{"F", 1, {}}, {"Other", 2, "c.G"}}, {}, false, {"b.dll"}, {}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Deps, Forwarders, ::testing::ValuesIn(kForwardCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The counterpart of the OtherWidth row, where no better file exists and the unfit one is
// reported. Here the search has to go on past the x86 file, so the closure names the second one
// and not the first.
TEST_F(Deps, ADllOfTheOtherWidthIsPassedOverForOneFurtherOn) {
  TempDir search;
  const auto exe = Put("app.exe", X64({Needs("d.dll")}));
  Put("d.dll", X86({}));
  const auto fit = Put("d.dll", X64({}), search);
  const TClosure closure = Resolve(exe, {search.Path().u16string()});
  ASSERT_EQ(closure.Dependencies.size(), 1u);
  EXPECT_EQ(closure.Dependencies[0].FoundIn, TFoundIn::SearchFolder);
  EXPECT_EQ(rtl::ToUtf8(closure.Dependencies[0].Path), rtl::ToUtf8(fit));
  EXPECT_TRUE(closure.Dependencies[0].Loads);
}

// WOW64 shows a 32-bit process SysWOW64 where PATH names System32: a DLL
// that only System32 holds is not found, rather than found and unfit.
TEST_F(Deps, ToAnX86ProcessPathsSystem32IsSysWow64) {
  TempDir system32, syswow64;
  const auto exe = Put("app.exe", X86({Needs("only64.dll"), Needs("both.dll")}));
  // Of the two DLLs only both.dll also has an x86 file, so only64.dll shows whether System32 is
  // searched for an x86 process.
  Put("only64.dll", X64({}), system32);
  Put("both.dll", X64({}), system32);
  const auto both32 = Put("both.dll", X86({}), syswow64);
  deps::TSearchOrder order;
  const rtl::String system = system32.Path().u16string(), wow64 = syswow64.Path().u16string();
  // Indexed by TProcessKind: the first folder is that of x86, the other three kinds share
  // System32.
  order.SystemFolders = {wow64, system, system, system};
  // The trailing slash makes the PATH entry differ in text from the system folder. It must still
  // be taken for the same folder, or only64.dll would be found through PATH and reported as unfit.
  order.PathFolders = {system + u"/"};
  deps::TDependencyResolver resolver(order);
  const TClosure closure = resolver.Resolve(exe);
  EXPECT_EQ(Named(closure, "only64.dll").FoundIn, TFoundIn::Nowhere);
  EXPECT_EQ(Named(closure, "both.dll").FoundIn, TFoundIn::SystemFolder);
  EXPECT_EQ(rtl::ToUtf8(Named(closure, "both.dll").Path), rtl::ToUtf8(both32));
  // An x64 process sees System32 itself there.
  const TClosure asX64 = resolver.Resolve(exe, TProcessKind::X64);
  // The kind passed in overrides that of app.exe, which is x86. Its imports are still walked, now
  // against the x64 folders, where only64.dll fits.
  EXPECT_EQ(Named(asX64, "only64.dll").FoundIn, TFoundIn::SystemFolder);
}

// A known DLL is the system folder's, even where the image's folder holds
// one of the same name; a name that is not known is looked for as ever.
TEST_F(Deps, AKnownDllComesFromTheSystemFolderBeforeTheImagesFolder) {
  TempDir system32;
  // The import, the list and the file differ in case: "Known.DLL" has to match the entry
  // "known.dll" and find known.dll on disk, also where the file system tells cases apart.
  const auto exe = Put("app.exe", X64({Needs("Known.DLL"), Needs("plain.dll")}));
  Put("known.dll", X64({}));  // beside the program: passed over
  const auto known = Put("known.dll", X64({}), system32);
  const auto plain = Put("plain.dll", X64({}));
  // A second plain.dll in the system folder, so that finding the one beside the program shows the
  // image's folder going first for a name that is not known.
  Put("plain.dll", X64({}), system32);
  deps::TSearchOrder order;
  const rtl::String system = system32.Path().u16string();
  order.SystemFolders = {system, system, system, system};
  order.KnownDlls = {"known.dll"};
  deps::TDependencyResolver resolver(order);
  const TClosure closure = resolver.Resolve(exe);
  EXPECT_EQ(Named(closure, "Known.DLL").FoundIn, TFoundIn::KnownDlls);
  EXPECT_EQ(rtl::ToUtf8(Named(closure, "Known.DLL").Path), rtl::ToUtf8(known));
  EXPECT_EQ(Named(closure, "plain.dll").FoundIn, TFoundIn::ImageFolder);
  EXPECT_EQ(rtl::ToUtf8(Named(closure, "plain.dll").Path), rtl::ToUtf8(plain));
  // Without a system folder there is nowhere to take a known DLL from.
  order.SystemFolders = {};
  // Uses a new resolver for the changed order. Known.DLL is still on the list, but it falls back
  // to the usual search and finds the copy beside app.exe that was passed over before.
  const TClosure noSystem = deps::TDependencyResolver(order).Resolve(exe);
  EXPECT_EQ(Named(noSystem, "Known.DLL").FoundIn, TFoundIn::ImageFolder);
}

// Each DLL lies in two places, so each result shows which one goes first: here.dll sets the
// image's folder against a search folder, and d.dll the first search folder against the second.
TEST_F(Deps, TheImageFolderComesBeforeTheSearchFoldersInTheirOrder) {
  TempDir first, second;
  const auto exe = Put("app.exe", X64({Needs("here.dll"), Needs("d.dll")}));
  Put("here.dll", X64({}));
  Put("here.dll", X64({}), first);
  const auto inFirst = Put("d.dll", X64({}), first);
  Put("d.dll", X64({}), second);
  const TClosure closure = Resolve(exe, {first.Path().u16string(), second.Path().u16string()});
  EXPECT_EQ(Named(closure, "here.dll").FoundIn, TFoundIn::ImageFolder);
  EXPECT_EQ(rtl::ToUtf8(Named(closure, "d.dll").Path), rtl::ToUtf8(inFirst));
}

TEST_F(Deps, WhatADelayLoadedDllNeedsIsDelayLoadedToo) {
  const auto exe = Put("app.exe", X64({Needs("late.dll", {std::string("F")}, true)}));
  // late.dll imports gone.dll plainly, and gone.dll is never written. The delay comes only from
  // the import of late.dll, and it turns what would be a failure with status 1 into a warning.
  Put("late.dll", X64({Needs("gone.dll")}));
  const TClosure closure = Resolve(exe);
  EXPECT_TRUE(Named(closure, "gone.dll").Delay);
  EXPECT_EQ(deps::SeverityOf(Named(closure, "gone.dll")), TSeverity::Warning);
  EXPECT_EQ(deps::ClosureStatus(closure), 0);
}

TEST_F(Deps, ADllNeededAtStartByAnyPathIsNotDelayLoaded) {
  // late.dll comes first by a delay-loaded import, then by b.dll's plain one:
  // then gone.dll, which late.dll needs, is needed at start too.
  const auto exe = Put("app.exe", X64({Needs("late.dll", {std::string("F")}, true), Needs("b.dll")}));
  Put("late.dll", X64({Needs("gone.dll")}));
  Put("b.dll", X64({Needs("late.dll")}));
  const TClosure closure = Resolve(exe);
  // The first import met marks late.dll as delay-loaded, so the later plain one from b.dll has to
  // clear that mark and carry the change on to what late.dll needs.
  EXPECT_FALSE(Named(closure, "late.dll").Delay);
  EXPECT_FALSE(Named(closure, "gone.dll").Delay);
  // gone.dll is missing and now needed at start, hence 1, where the test above gets 0.
  EXPECT_EQ(deps::ClosureStatus(closure), 1);
}

TEST_F(Deps, AFunctionThatADllLacksIsListedOnceHoweverManyAskForIt) {
  // app.exe asks shared.dll for G late, then a.dll and b.dll ask for it at
  // start, with H and many others that shared.dll lacks too.
  std::vector<TestFunction> many;
  for (int i = 0; i < 40; ++i) many.push_back(std::string("Lacked") + std::to_string(i));
  std::vector<TestFunction> fromA = many, fromB = many;
  fromA.push_back(std::string("G"));
  // b.dll asks for H and G before the forty names, so the order in which it lists them differs
  // from that of a.dll.
  fromB.insert(fromB.begin(), {std::string("H"), std::string("G")});
  const auto exe = Put("app.exe", X64({Needs("shared.dll", {std::string("G")}, true), Needs("a.dll"), Needs("b.dll")}));
  Put("a.dll", X64({Needs("shared.dll", fromA)}));
  Put("b.dll", X64({Needs("shared.dll", fromB)}));
  Put("shared.dll", X64({}));
  const TClosure closure = Resolve(exe);
  // The order is that of the first request: G from app.exe, the forty names from a.dll, then H
  // from b.dll. 84 requests thus give 42 entries. G comes first through a delay-loaded import, yet
  // ends with false because a.dll asks for it at start.
  std::vector<TMissingFunction> expected = {{"G", false, {}}};
  for (const TestFunction& function : many) expected.push_back({std::get<std::string>(function), false, {}});
  expected.push_back({"H", false, {}});
  EXPECT_EQ(Named(closure, "shared.dll").Missing, expected);
  EXPECT_EQ(deps::ClosureStatus(closure), 1);
}

TEST_F(Deps, ADependencyWithAHostileTableIsAnErrorOfItsOwn) {
  const auto exe = Put("app.exe", X64({Needs("d.dll")}));
  TablesLayout layout;
  auto bytes = MakeTablesImage(X64({Needs("x.dll")}), &layout);
  // Offset 12 in an import descriptor is the RVA of the DLL's name. The new value lies far beyond
  // the small image, so the name of the first import cannot be read.
  PutAt(bytes, TablesLayout::FileAt(layout.ImportDirectory) + 12, 0x7FFFFFF0, 4);
  FImageFolder.Write(u"d.dll", bytes);
  const TClosure closure = Resolve(exe);
  // Only d.dll is listed. The import of x.dll, whose name is out of reach, adds no entry.
  ASSERT_EQ(closure.Dependencies.size(), 1u);
  EXPECT_EQ(closure.Dependencies[0].Error, "import table: points outside the file");
  EXPECT_EQ(deps::SeverityOf(closure.Dependencies[0]), TSeverity::Error);
  // An error counts for more than a failure: 2, where a DLL that is missing or does not fit gives
  // 1.
  EXPECT_EQ(deps::ClosureStatus(closure), 2);
}

TEST_F(Deps, TheImageItselfDecidesItsKindOrIsAnError) {
  const auto x86 = Put("x86.exe", X86({}));
  EXPECT_EQ(Resolve(x86).Kind, TProcessKind::X86);
  EXPECT_TRUE(Resolve(x86).ImageLoads);
  // An image that does not fit the requested kind is a failure with status 1 and not an error,
  // since the file itself could be read.
  const auto asX64 = Resolve(x86, {}, TProcessKind::X64);
  EXPECT_FALSE(asX64.ImageLoads);
  EXPECT_EQ(deps::ClosureStatus(asX64), 1);

  const auto itanium = Put("ia64.exe", TablesPlan{kMachineIa64, kMagicPe32Plus, {}, {}});
  EXPECT_EQ(Resolve(itanium).Error, "loads into no kind of process");
  EXPECT_EQ(deps::ClosureStatus(Resolve(itanium)), 2);
  // A path with no file is reported through Error and status 2, not by an exception.
  const auto missing = Resolve(FImageFolder.Child(u"none.exe"));
  EXPECT_NE(missing.Error, "");
  EXPECT_EQ(deps::ClosureStatus(missing), 2);
}

TEST_F(Deps, EveryKnownDllIsTheSystemsOffWindows) {
  // A known DLL is a DLL that Windows ships, whichever list names it.
  std::vector<TestImport> imports;
  // Each import asks for F, and no file is written for any of these DLLs. The status of 0 below
  // shows that functions are not checked in a DLL that is settled by name.
  for (std::string_view name : deps::WindowsKnownDlls()) imports.push_back(Needs(std::string(name)));
  const TClosure closure = Resolve(Put("app.exe", X64(imports)));
  // Equal sizes also require that the list names no DLL twice, since a repeated import would fold
  // into one entry.
  ASSERT_EQ(closure.Dependencies.size(), deps::WindowsKnownDlls().size());
  for (const TDependency& dependency : closure.Dependencies) {
    EXPECT_EQ(dependency.FoundIn, TFoundIn::System) << dependency.Name;
    EXPECT_TRUE(dependency.FromWindows) << dependency.Name;
  }
  EXPECT_EQ(deps::ClosureStatus(closure), 0);
}

TEST(DepsSystem, WindowsShippedNamesAreOneListInLowerCase) {
  const auto names = deps::WindowsSystemDlls();
  EXPECT_NE(std::find(names.begin(), names.end(), "kernel32.dll"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "vcruntime140.dll"), names.end());
  // Lower case is a rule for new entries in the list. An import such as KERNEL32.dll still
  // matches, whatever its own case.
  for (std::string_view name : names) {
    EXPECT_EQ(std::count_if(name.begin(), name.end(), [](char AChar) { return AChar >= 'A' && AChar <= 'Z'; }), 0)
        << name;
  }
  EXPECT_TRUE(deps::IsApiSetName("API-MS-WIN-core-file-l1-1-0.dll"));
  // The hyphen after "api-ms" belongs to the prefix, so a name where a dot follows is an ordinary
  // DLL.
  EXPECT_FALSE(deps::IsApiSetName("api-ms.dll"));
}

TEST(DepsSystem, TheSystemsSearchOrderIsTheLoadersOnWindowsAndTheFoldersElsewhere) {
  const deps::TSearchOrder order = deps::SystemSearchOrder({u"extra"});
  EXPECT_EQ(order.SearchFolders, std::vector<rtl::String>{u"extra"});
#ifdef _WIN32
  // On Windows the real folders are searched, so a shipped DLL has to be found as a file and is
  // not accepted by its name alone.
  EXPECT_FALSE(order.WindowsShipsIsSystem);
  EXPECT_FALSE(order.SystemFolders[static_cast<std::size_t>(TProcessKind::X64)].empty());
  EXPECT_FALSE(order.WindowsFolder.empty());
  // The 64-bit kinds see System32 as it is; x86 its own SysWOW64.
  EXPECT_NE(order.SystemFolders[static_cast<std::size_t>(TProcessKind::X86)],
            order.SystemFolders[static_cast<std::size_t>(TProcessKind::X64)]);
  // kernel32.dll is in the system folder of x64, whoever lists it first.
  TempDir folder;
  // Asks for ExitProcess and not for the default F: the real kernel32.dll is read here, and F
  // would count as missing.
  const auto exe = folder.Write(u"app.exe", MakeTablesImage(X64({Needs("kernel32.dll", {std::string("ExitProcess")})})));
  deps::TDependencyResolver resolver(order);
  const TClosure closure = resolver.Resolve(exe);
  ASSERT_FALSE(closure.Dependencies.empty()) << "kernel32.dll is not in the closure";
  const TDependency& kernel32 = closure.Dependencies[0];
  // Either answer is right, as a known DLL is also taken from the system folder; it depends on
  // whether the list of known DLLs names it.
  EXPECT_TRUE(kernel32.FoundIn == TFoundIn::KnownDlls || kernel32.FoundIn == TFoundIn::SystemFolder);
  EXPECT_TRUE(kernel32.Loads);
  EXPECT_TRUE(kernel32.Missing.empty());
#else
  EXPECT_TRUE(order.WindowsShipsIsSystem);
  // With no known DLLs listed elsewhere, names that Windows ships are settled by the shipped list
  // and come out as System, not as KnownDlls.
  EXPECT_TRUE(order.KnownDlls.empty());
#endif
}

}  // namespace
