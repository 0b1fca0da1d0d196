// The tracer of the Windows build, under the debug API, on the trace
// fixtures (tests/fixtures/build_trace_fixtures.sh): each fixture is run
// through trace::Run, and what it told is held to what the fixture does.
// Under wine64 the debug API is Wine's: where Wine tells a debugger
// something other than Windows does, the case says so and names
// Microsoft's page for what Windows does.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "trace/Trace.h"
#include "trace/win32/LoaderMessage.h"

namespace debug_trace {

using trace::TEvent;
using trace::TEventKind;
namespace fs = std::filesystem;

// The fixtures' folder, found from this program's (TARNWICK_TRACE_FIXTURES
// is its path from the build's folder, with ".." where a run's builds share
// it), named as the system names the files in it: without the "..".
fs::path FixturesFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / TARNWICK_TRACE_FIXTURES).lexically_normal().make_preferred();
}

// Whether Wine runs the tests: its ntdll.dll says which Wine it is.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return AText;
}

// A path as the system holds it: long names for short ones, so that it
// compares with the paths the tracer takes from open files.
std::string Long(const fs::path& APath) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetLongPathNameW(APath.c_str(), path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return Lower(APath.string());
  path.resize(length);
  return Lower(fs::path(path).string());
}

std::string Hex(std::uint32_t AValue) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", AValue);
  return text;
}

// What one process of the tree did, as the events tell it: its image, the
// DLLs of the program's own that loaded (the system's left out: which of
// them load is the system's business), and the loader's refusals, the
// delay-load helper's exceptions and the end, each in one word.
struct TProcessSummary {
  std::string Image;
  std::vector<std::string> Loads;
  std::vector<std::string> Happenings;
  bool operator==(const TProcessSummary&) const = default;
  friend std::ostream& operator<<(std::ostream& AOut, const TProcessSummary& ASummary) {
    AOut << ASummary.Image << " loads {";
    for (const auto& load : ASummary.Loads) AOut << " " << load;
    AOut << " } then {";
    for (const auto& happening : ASummary.Happenings) AOut << " " << happening;
    return AOut << " }";
  }
};

// "failure 0xc0000135 d.dll", "exception 0xc06d007e d.dll!f", "exit 0",
// "exit ended" (by the timeout, whatever code it was given), "timeout".
std::string Happening(const TEvent& AEvent) {
  switch (AEvent.Kind) {
    case TEventKind::Failure:
      return "failure " + (AEvent.NtStatus ? Hex(*AEvent.NtStatus) : "?") +
             (AEvent.Name.empty() ? "" : " " + Lower(AEvent.Name));
    case TEventKind::Exception:
      return "exception " + (AEvent.NtStatus ? Hex(*AEvent.NtStatus) : "?") + " " + Lower(AEvent.Name) + "!" +
             AEvent.Function;
    case TEventKind::Exit:
      if (AEvent.Note == "ended when the time was up") return "exit ended";
      return "exit " + (AEvent.ExitCode ? Hex(*AEvent.ExitCode) : "?");
    default:
      return "?";
  }
}

struct TRun {
  trace::TTraceOutcome Outcome;
  std::vector<TEvent> Events;
  std::chrono::milliseconds Took{};
};

TRun RunTraced(const std::vector<rtl::String>& ACommand, const fs::path& AFolder,
               std::optional<std::chrono::milliseconds> ATimeout = std::nullopt) {
  trace::TTraceSettings settings;
  settings.Command = ACommand;
  settings.Timeout = ATimeout;
  // In the fixture's folder, as a user runs it from there.
  const fs::path before = fs::current_path();
  fs::current_path(AFolder);
  TRun run;
  const auto start = std::chrono::steady_clock::now();
  run.Outcome = trace::Run(settings, [&](const TEvent& AEvent) { run.Events.push_back(AEvent); });
  run.Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  fs::current_path(before);
  return run;
}

// Each process in the order it started, and whether the time ran out.
struct TRunSummary {
  std::vector<TProcessSummary> Processes;
  bool TimedOut = false;
};

TRunSummary Summarise(const std::vector<TEvent>& AEvents) {
  TRunSummary summary;
  std::map<std::uint32_t, std::size_t> index;
  for (const TEvent& event : AEvents) {
    if (event.Kind == TEventKind::Timeout) {
      summary.TimedOut = true;
      continue;
    }
    auto [at, added] = index.try_emplace(event.ProcessId, summary.Processes.size());
    if (added) summary.Processes.push_back({Lower(fs::path(event.Process).filename().string()), {}, {}});
    TProcessSummary& process = summary.Processes[at->second];
    if (event.Kind != TEventKind::Load) {
      process.Happenings.push_back(Happening(event));
    } else if (!event.System && Lower(event.Path) != Lower(event.Process)) {
      process.Loads.push_back(Lower(event.Name));
    }
  }
  return summary;
}

struct TCase {
  const char* Name;
  const char* Folder;
  std::vector<const char*> Command;  // the program, in the folder, and its arguments
  std::vector<TProcessSummary> Expected;
  bool TimesOut = false;
  // What Windows does where Wine's loader does otherwise, from Microsoft's
  // page that the case names; empty where both do the same.
  std::vector<TProcessSummary> OnWindows = {};
  friend void PrintTo(const TCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

const TCase kCases[] = {
    // host.exe loads plugin.dll by LoadLibrary, which brings its helper.dll
    // in as its import: the plug-in first, then the helper it needs.
    {"PluginAndItsHelper", "plugin", {"host.exe"}, {{"host.exe", {"plugin.dll", "helper.dll"}, {"exit 0x00000000"}}}},
    // app.exe imports d.dll, which is missing: the loader refuses it before
    // its breakpoint, and the process ends with STATUS_DLL_NOT_FOUND. The
    // DLL goes unnamed: Windows names it to a debugger only with loader
    // snaps on, Wine's loader never (it writes to its channels instead).
    // Windows would show "The code execution cannot proceed because d.dll
    // was not found" (STATUS_DLL_NOT_FOUND in "NTSTATUS Values",
    // https://learn.microsoft.com/openspecs/windows_protocols/ms-erref/596a1078-e883-4972-9bbc-49e60bebca55),
    // which the error mode keeps away.
    {"MissingStaticImport",
     "missing-import",
     {"app.exe"},
     {{"app.exe", {}, {"failure 0xc0000135", "exit 0xc0000135"}}}},
    // app.exe delay-loads d.dll, which is missing, and calls f at once: the
    // helper raises 0xc06d007e with the DLL and the function, which nothing
    // handles, so the process ends with it.
    {"MissingDelayLoad",
     "delay-missing",
     {"app.exe"},
     {{"app.exe", {}, {"exception 0xc06d007e d.dll!f", "exit 0xc06d007e"}}}},
    // app.exe imports f and g from d.dll, which exports f alone. Windows
    // refuses the program with STATUS_ENTRYPOINT_NOT_FOUND, 0xc0000139 ("The
    // procedure entry point %hs could not be located in the dynamic link
    // library %hs", "NTSTATUS Values",
    // https://learn.microsoft.com/openspecs/windows_protocols/ms-erref/596a1078-e883-4972-9bbc-49e60bebca55).
    // Wine binds g to a stub that fails only when called, and tells a
    // debugger nothing of it: the program starts, and without an argument
    // ends with 0. Under the debug API of Wine, only the static closure
    // shows the missing g.
    {"MissingFunction",
     "lacks-function",
     {"app.exe"},
     {{"app.exe", {"d.dll"}, {"exit 0x00000000"}}},
     false,
     {{"app.exe", {"d.dll"}, {"failure 0xc0000139", "exit 0xc0000139"}}}},
    // app.exe imports d.dll, which is x86. Windows refuses the program with
    // STATUS_INVALID_IMAGE_FORMAT, 0xc000007b ("{Bad Image} %hs is either not
    // designed to run on Windows or it contains an error", "NTSTATUS
    // Values", as above); Wine 8 passes over the DLL of the other width,
    // finds no other and ends the process with STATUS_DLL_NOT_FOUND. Neither
    // tells a debugger of d.dll: it is never mapped as a module.
    {"StaticImportOfTheOtherWidth",
     "import-other-width",
     {"app.exe"},
     {{"app.exe", {}, {"failure 0xc0000135", "exit 0xc0000135"}}},
     false,
     {{"app.exe", {}, {"failure 0xc000007b", "exit 0xc000007b"}}}},
    // parent.exe starts host.exe, which loads its plug-in and helper: the
    // child's loads are its own, and the parent ends after it.
    {"ChildWithItsOwnLoads",
     "child",
     {"parent.exe"},
     {{"parent.exe", {}, {"exit 0x00000000"}}, {"host.exe", {"plugin.dll", "helper.dll"}, {"exit 0x00000000"}}}},
    // host.exe's plugin.dll is x86: LoadLibrary fails (ERROR_BAD_EXE_FORMAT)
    // and the host goes on. The debug API has no event for a load that
    // fails, and Wine's raises none at all for this one: no LOAD_DLL, no
    // exception, no output. The failure is not seen, and nothing tells it
    // from a program that never asked for the plug-in; only the program's
    // own last error holds it.
    {"PluginOfTheOtherWidth", "wrong-width", {"host.exe"}, {{"host.exe", {}, {"exit 0x00000000"}}}},
    // app.exe sleeps forever: the time runs out, and the tree is ended.
    {"NeverEndingEndedByTheTimeout", "forever", {"app.exe"}, {{"app.exe", {}, {"exit ended"}}}, true},
};

constexpr std::chrono::milliseconds kTimeout{3000};

// Whether the process APid of the image AImage still runs. An id that the
// system has given to another program since does not count.
bool StillRuns(std::uint32_t APid, const std::string& AImage) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, APid);
  if (process == nullptr) return false;
  bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  wchar_t name[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  if (runs && QueryFullProcessImageNameW(process, 0, name, &size)) {
    runs = Lower(fs::path(std::wstring(name, size)).filename().string()) ==
           Lower(fs::path(AImage).filename().string());
  }
  CloseHandle(process);
  return runs;
}

// Every process of the snapshot whose image lies in AFolder.
std::vector<std::string> RunningFrom(const fs::path& AFolder) {
  std::vector<std::string> found;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {"no snapshot"};
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t name[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, name, &size)) {
      const std::string image = fs::path(std::wstring(name, size)).string();
      if (Lower(fs::path(image).parent_path().string()) == Long(AFolder)) found.push_back(image);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// Ends what a failed check found left running from AFolder, so that a
// failure does not hold the test's output open for ever.
void EndLeftovers(const fs::path& AFolder) {
  for (const std::string& image : RunningFrom(AFolder)) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (Lower(fs::path(entry.szExeFile).filename().string()) != Lower(fs::path(image).filename().string())) continue;
      const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
      if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    CloseHandle(snapshot);
  }
}

class DebugTrace : public ::testing::TestWithParam<TCase> {};

TEST_P(DebugTrace, TellsWhatTheFixtureDoes) {
  const TCase& test = GetParam();
  const fs::path folder = FixturesFolder() / test.Folder;
  ASSERT_TRUE(fs::exists(folder / test.Command.front())) << folder << ": the fixtures are not built";
  std::vector<rtl::String> command;
  for (const char* part : test.Command) command.push_back(rtl::FromUtf8(part));
  command.front() = (folder / test.Command.front()).u16string();

  const TRun run = RunTraced(command, folder, kTimeout);
  ASSERT_TRUE(run.Outcome.Started) << run.Outcome.Problem;
  EXPECT_NE(run.Outcome.Watched.find("through the debug API"), std::string::npos) << run.Outcome.Watched;
  std::string all;
  for (const TEvent& event : run.Events) {
    all += std::to_string(event.ProcessId) + " " + std::to_string(static_cast<int>(event.Kind)) + " " + event.Name +
           " " + event.Path + (event.System ? " system" : "") + "\n";
  }
  SCOPED_TRACE(all);

  const TRunSummary summary = Summarise(run.Events);
  EXPECT_EQ(summary.TimedOut, test.TimesOut);
  EXPECT_EQ(summary.Processes, UnderWine() || test.OnWindows.empty() ? test.Expected : test.OnWindows);
  if (test.TimesOut) {
    EXPECT_GE(run.Took, kTimeout);
  } else {
    EXPECT_LT(run.Took, kTimeout) << "the fixture ends by itself, well before the timeout";
  }

  // Each process: first its image, from the fixture's folder, then the
  // system's ntdll.dll, and at last its end; the program's own DLLs from
  // the fixture's folder too.
  std::map<std::uint32_t, std::vector<const TEvent*>> byProcess;
  for (const TEvent& event : run.Events) {
    if (event.Kind != TEventKind::Timeout) byProcess[event.ProcessId].push_back(&event);
  }
  for (const auto& [pid, events] : byProcess) {
    ASSERT_NE(pid, 0u);
    const TEvent& image = *events.front();
    EXPECT_EQ(image.Kind, TEventKind::Load);
    EXPECT_EQ(Lower(fs::path(image.Path).parent_path().string()), Long(folder));
    EXPECT_EQ(image.Path, image.Process);
    EXPECT_FALSE(image.System);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Lower(events[1]->Name), "ntdll.dll");
    EXPECT_TRUE(events[1]->System) << events[1]->Path;
    EXPECT_EQ(events.back()->Kind, TEventKind::Exit);
    for (const TEvent* event : events) {
      EXPECT_EQ(event->Process, image.Process);
      if (event->Kind == TEventKind::Load && !event->System) {
        EXPECT_EQ(Lower(fs::path(event->Path).parent_path().string()), Long(folder)) << event->Path;
      }
    }
    EXPECT_FALSE(StillRuns(pid, image.Process)) << image.Process;
  }
  // Nothing of the fixture's folder is left running, by id or by image.
  EXPECT_EQ(RunningFrom(folder), std::vector<std::string>{});
  EndLeftovers(folder);
}

INSTANTIATE_TEST_SUITE_P(Fixture, DebugTrace, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The program's arguments reach it as they were given, blanks and quotes in
// them: parent.exe passes its arguments on as its child's command line,
// joined by blanks, so that the host is given the plug-in's path, which has
// a blank in it, only when the quotes around it reach parent.exe as
// quotes, escaped.
TEST(DebugTraceCommandLine, PassesEachArgumentAsItWasGiven) {
  const testing_support::TempDir temp;
  const fs::path copy = temp.Path() / L"a b";
  fs::create_directories(copy);
  for (const char* file : {"parent.exe", "host.exe", "plugin.dll", "helper.dll"}) {
    fs::copy_file(FixturesFolder() / "child" / file, copy / file);
  }
  const rtl::String quoted = u"\"" + (copy / L"plugin.dll").u16string() + u"\"";
  const TRun run = RunTraced({(copy / L"parent.exe").u16string(), u"host.exe", quoted}, copy);
  ASSERT_TRUE(run.Outcome.Started) << run.Outcome.Problem;
  std::vector<std::string> loads;
  for (const TEvent& event : run.Events) {
    if (event.Kind == TEventKind::Load && !event.System) loads.push_back(Lower(event.Path));
  }
  const auto in = [&](const wchar_t* AName) { return Long(copy / AName); };
  EXPECT_EQ(loads, (std::vector<std::string>{in(L"parent.exe"), in(L"host.exe"), in(L"plugin.dll"),
                                             in(L"helper.dll")}));
}

// many/app.exe imports tiny00.dll to tiny99.dll: each loads once, from the
// fixture's folder, in whatever order the loader takes them (Windows 10's
// loader maps a process's imports on several threads).
TEST(DebugTraceMany, EachOfAHundredImportsLoadsOnce) {
  const fs::path folder = FixturesFolder() / "many";
  const TRun run = RunTraced({(folder / "app.exe").u16string()}, folder);
  ASSERT_TRUE(run.Outcome.Started) << run.Outcome.Problem;
  std::vector<std::string> expected;
  for (int n = 0; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "tiny%02d.dll", n);
    expected.push_back(name);
  }
  std::vector<std::string> loads;
  for (const TEvent& event : run.Events) {
    if (event.Kind == TEventKind::Load && !event.System && event.Path != event.Process) {
      loads.push_back(Lower(event.Name));
      EXPECT_EQ(Lower(fs::path(event.Path).parent_path().string()), Long(folder)) << event.Path;
    }
  }
  std::sort(loads.begin(), loads.end());
  EXPECT_EQ(loads, expected);
  ASSERT_FALSE(run.Events.empty());
  EXPECT_EQ(Happening(run.Events.back()), "exit 0x00000000");
}

// A tracer that is ended from outside, as Ctrl+C's default handler or a
// crash ends it, takes the tree with it. This test program, started again
// with TARNWICK_TRACE_FOREVER set, traces the never-ending fixture without
// a timeout and is killed once the fixture runs.
TEST(DebugTraceEnd, ATracerThatIsKilledLeavesNothingRunning) {
  const fs::path folder = FixturesFolder() / "forever";
  if (GetEnvironmentVariableW(L"TARNWICK_TRACE_FOREVER", nullptr, 0) != 0) {
    RunTraced({(folder / "app.exe").u16string()}, folder);
    FAIL() << "the fixture ended by itself";
  }
  ASSERT_EQ(RunningFrom(folder), std::vector<std::string>{});
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=DebugTraceEnd.*";
  SetEnvironmentVariableW(L"TARNWICK_TRACE_FOREVER", L"1");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION tracer = {};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &tracer);
  SetEnvironmentVariableW(L"TARNWICK_TRACE_FOREVER", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  const auto waitFor = [&](bool ARunning) {
    for (int i = 0; i < 200; ++i) {
      if (RunningFrom(folder).empty() != ARunning) return true;
      Sleep(100);
    }
    return false;
  };
  const bool ran = waitFor(true);
  TerminateProcess(tracer.hProcess, 1);
  WaitForSingleObject(tracer.hProcess, 10000);
  CloseHandle(tracer.hThread);
  CloseHandle(tracer.hProcess);
  ASSERT_TRUE(ran) << "the fixture never ran under the tracer";
  EXPECT_TRUE(waitFor(false)) << "left running: " << testing::PrintToString(RunningFrom(folder));
  EndLeftovers(folder);
}

// A program that is not there is no start: the system's word for it.
TEST(DebugTraceStart, AProgramThatIsNotThereIsNotStarted) {
  const testing_support::TempDir temp;
  bool told = false;
  trace::TTraceSettings settings;
  settings.Command = {(temp.Path() / L"absent.exe").u16string()};
  const trace::TTraceOutcome outcome = trace::Run(settings, [&](const TEvent&) { told = true; });
  EXPECT_FALSE(outcome.Started);
  EXPECT_FALSE(outcome.Problem.empty());
  EXPECT_FALSE(told);
}

// The lines of Windows's loader that name the module it could not load,
// as two users of loader snaps quoted them (lopezruiz.net, "Tracing
// LoadLibrary", 2021; dotnet/pinvoke#377, 2018), and lines that name none.
struct TMessageCase {
  const char* Line;
  const char* Dll;  // null: the line names no module
  const char* Parent;
  std::optional<std::uint32_t> Status;
};

const TMessageCase kMessages[] = {
    {R"(0150:040c @ 00148593 - LdrpProcessWork - ERROR: Unable to load DLL: "blargh.dll", Parent Module: "C:\foo.dll", Status: 0xc0000135)",
     "blargh.dll", R"(C:\foo.dll)", 0xc0000135},
    {R"(3de8:3df4 @ 00384546 - LdrpProcessWork - ERROR: Unable to load DLL: "NTASN1.dll", Parent Module: "C:\WINDOWS\SYSTEM32\ncrypt.dll", Status: 0xc0000139)",
     "NTASN1.dll", R"(C:\WINDOWS\SYSTEM32\ncrypt.dll)", 0xc0000139},
    {R"(LdrpProcessWork - ERROR: Unable to load DLL: "d.dll")", "d.dll", "", std::nullopt},
    {R"(LdrpProcessWork - ERROR: Unable to load DLL: "", Status: 0xc0000135)", nullptr, nullptr, std::nullopt},
    {R"(LdrpProcessWork - ERROR: Unable to load DLL: "d.dll)", nullptr, nullptr, std::nullopt},
    {R"(18a0:2a40 @ 06858989 - LdrGetProcedureAddressEx - INFO: Locating procedure "KiUserExceptionDispatcher" by name)",
     nullptr, nullptr, std::nullopt},
    {"host: plugin.dll did not load: error 193", nullptr, nullptr, std::nullopt},
};

TEST(LoaderMessage, NamesTheModuleThatDidNotLoad) {
  for (const TMessageCase& message : kMessages) {
    SCOPED_TRACE(message.Line);
    const auto parsed = trace::ParseLoaderMessage(message.Line);
    ASSERT_EQ(parsed.has_value(), message.Dll != nullptr);
    if (!parsed) continue;
    EXPECT_EQ(parsed->Dll, message.Dll);
    EXPECT_EQ(parsed->Parent, message.Parent);
    EXPECT_EQ(parsed->Status, message.Status);
  }
}

}  // namespace debug_trace
