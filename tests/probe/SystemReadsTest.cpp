// What the probe asks of the operating system, seen from outside with strace:
// which calls touch the path and the file, and which bytes each read wants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probe/Probe.h"
#include "rtl/FileSystem.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using rtl::String;
namespace fs = std::filesystem;

struct Trace {
  std::string Report;
  // The calls on the path, and on the file opened from it up to its close,
  // as "name count@offset" for reads and "name" for the rest.
  std::vector<std::string> Calls;
};

std::string Quoted(const std::string& AText) { return "'" + AText + "'"; }

// AFailingReads: which reads of the file the system refuses, counted from 1
// in strace's terms ("2", "2..3", "2..5+3" for the 2nd and the 5th), as it
// refuses a read that overlaps a range that another process has locked.
// ATool: the command-line tool's probe instead of the window's.
Trace TraceProbe(const TempDir& ADir, const String& APath, const std::string& AFailingReads = "",
                 bool ATool = false) {
  const std::string path = rtl::ToUtf8(APath);
  const std::string log = (ADir.Path() / "strace.log").string();
  const std::string out = (ADir.Path() / "report.txt").string();
  const std::string inject =
      AFailingReads.empty() ? "" : " -e inject=pread64:error=EIO:when=" + AFailingReads;
  // -P: only the calls on the path and on the file opened from it. The leak
  // check of a sanitized build cannot run under a tracer.
  const std::string command =
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -f -s 0 -P " +
      Quoted(path) + inject + " -o " + Quoted(log) + " " + TARNWICK_PROBE_ONCE + (ATool ? " --tool " : " ") +
      Quoted(path) + " >" + Quoted(out);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  Trace trace;
  std::getline(std::ifstream(out), trace.Report);
  std::ifstream lines(log);
  std::string fd;
  for (std::string line; std::getline(lines, line);) {
    // "PID name(args)   = result ...", a path in args quoted in full.
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos) continue;
    const std::size_t close = line.rfind(')', equals);
    const std::size_t nameAt = line.find_first_not_of(' ', line.find(' '));
    if (close == std::string::npos || close < open || nameAt >= open) continue;
    const std::string name = line.substr(nameAt, open - nameAt);
    const std::string args = line.substr(open + 1, close - open - 1);
    const std::string result = line.substr(equals + 3, line.find(' ', equals + 3) - equals - 3);
    if (args.find('"' + path + '"') != std::string::npos) {
      trace.Calls.push_back(name);
      if (name == "openat" && result != "-1") fd = result;
    } else if (!fd.empty() && args.rfind(fd + ", ", 0) == 0 && name == "pread64") {
      // "fd, buffer, count, offset"
      const std::size_t offsetAt = args.rfind(", ") + 2;
      const std::size_t countAt = args.rfind(", ", offsetAt - 3) + 2;
      trace.Calls.push_back(name + " " + args.substr(countAt, offsetAt - 2 - countAt) + "@" +
                            args.substr(offsetAt) + (result == "-1" ? " refused" : ""));
    } else if (!fd.empty() && (args == fd || args.rfind(fd + ", ", 0) == 0)) {
      trace.Calls.push_back(name);
      if (name == "close") fd.clear();
    }
  }
  return trace;
}

struct ReadsCase {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  std::vector<std::string> Calls;
  std::string Report;
  friend void PrintTo(const ReadsCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

std::vector<ReadsCase> ReadsCases() {
  const auto pe32 = MakeImage({});
  auto far = MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus,
                        .SizeOfOptionalHeader = 240, .Lfanew = 0x10000, .HeadersAt = 0x10000});
  far.resize(far.size() + 0x1000, 0xCC);  // sections behind the headers
  const std::string pe32Verdict = "32 bit : Intel 386 (x86)";
  return {
      {"HeadersRightBehindTheDosHeader", pe32, {"openat", "pread64 64@0", "pread64 248@128", "close"},
       pe32Verdict},
      {"HeadersFarIntoTheFile", far,
       {"openat", "pread64 64@0", "pread64 248@65536", "close"}, "64 bit : AMD64 (x64)"},
      {"NoOptionalHeaderStillOneRead", MakeImage({.SizeOfOptionalHeader = 0}),
       {"openat", "pread64 64@0", "pread64 248@128", "close"}, "判定不可"},
      {"NegativeLfanewReadsBehindTheDosHeader",
       MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus, .SizeOfOptionalHeader = 240,
                  .Lfanew = -1, .HeadersAt = 64}),
       {"openat", "pread64 64@0", "pread64 248@64", "close"}, "64 bit : AMD64 (x64)"},
      {"LfanewPastTheEnd", MakeImage({.Lfanew = 0x7FFFFFF0}),
       {"openat", "pread64 64@0", "pread64 248@2147483632", "close"}, "判定不可"},
      {"FileEndingInsideTheHeaders", CutTo(pe32, 0x80 + 30),
       {"openat", "pread64 64@0", "pread64 248@128", "close"}, pe32Verdict},
      {"EmptyFileAsksNothingPastItsEnd", {}, {"openat", "pread64 64@0", "close"}, "判定不可"},
  };
}

class SystemReads : public ::testing::TestWithParam<ReadsCase> {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  }
};

TEST_P(SystemReads, TheProbeAsksOnlyForTheHeadersBytes) {
  TempDir dir;
  const Trace trace = TraceProbe(dir, dir.Write(u"image.dll", GetParam().Bytes));
  EXPECT_EQ(trace.Report, GetParam().Report);
  EXPECT_EQ(trace.Calls, GetParam().Calls);
}

INSTANTIATE_TEST_SUITE_P(Images, SystemReads, ::testing::ValuesIn(ReadsCases()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class SystemCalls : public SystemReads {};

// The open answers whether a file is there; no look-up of the path goes first.
TEST_F(SystemCalls, MissingPathsAndFoldersCostOneOpen) {
  TempDir dir;
  dir.Write(u"file.dll", MakeImage({}));
  fs::create_directory(dir.Path() / "folder");
  fs::create_symlink(dir.Path() / "gone.dll", dir.Path() / "dangling.dll");
  fs::create_symlink(dir.Path() / "loop-a.dll", dir.Path() / "loop-b.dll");
  fs::create_symlink(dir.Path() / "loop-b.dll", dir.Path() / "loop-a.dll");
  const struct {
    const char16_t* Name;
    std::vector<std::string> Calls;
  } cases[] = {
      {u"missing.dll", {"openat"}},
      {u"dangling.dll", {"openat"}},
      {u"file.dll/a.dll", {"openat"}},
      {u"loop-a.dll", {"openat"}},
      {u"folder", {"openat", "pread64 64@0 refused", "close"}},
  };
  for (const auto& c : cases) {
    const Trace trace = TraceProbe(dir, dir.Child(c.Name));
    EXPECT_EQ(trace.Report, "ファイルが見つかりません") << rtl::ToUtf8(c.Name);
    EXPECT_EQ(trace.Calls, c.Calls) << rtl::ToUtf8(c.Name);
  }
}

}  // namespace

namespace {

// When a read is refused, the reads go on as the four separate reads would:
// each on its own, a refused one leaving zeros and the position unchanged.
TEST_F(SystemCalls, RefusedReadsGiveWhatTheFourReadsWouldGive) {
  TempDir dir;
  const String path = dir.Write(u"image.dll", MakeImage({}));
  const struct {
    const char* Name;
    const char* FailingReads;
    std::vector<std::string> Calls;
    std::string Report;
  } cases[] = {
      {"the one read of the NT headers", "2",
       {"openat", "pread64 64@0", "pread64 248@128 refused", "pread64 4@128", "pread64 20@132",
        "pread64 224@152", "close"},
       "32 bit : Intel 386 (x86)"},
      // The file header is then read where the signature was, and its
      // SizeOfOptionalHeader is a field of zeros.
      {"the NT headers and the signature", "2..3",
       {"openat", "pread64 64@0", "pread64 248@128 refused", "pread64 4@128 refused",
        "pread64 20@128", "close"},
       "判定不可"},
      {"the NT headers and the optional header", "2..5+3",
       {"openat", "pread64 64@0", "pread64 248@128 refused", "pread64 4@128", "pread64 20@132",
        "pread64 224@152 refused", "close"},
       "判定不可"},
      // The refused first read cannot tell a folder: fstat does.
      {"the MS-DOS header's first read", "1",
       {"openat", "pread64 64@0 refused", "newfstatat", "pread64 64@0", "pread64 248@128",
        "close"},
       "32 bit : Intel 386 (x86)"},
  };
  for (const auto& c : cases) {
    const Trace trace = TraceProbe(dir, path, c.FailingReads);
    EXPECT_EQ(trace.Report, c.Report) << c.Name;
    EXPECT_EQ(trace.Calls, c.Calls) << c.Name;
  }
}

// The tool reads the MS-DOS header and the NT headers behind it in one
// fetch, and asks again only for headers that lie beyond it; a refused fetch
// leaves the reads to go one by one, as the window's do.
TEST_F(SystemCalls, TheToolsProbeFetchesTheHeadersInOneRead) {
  TempDir dir;
  const std::string fetch = "pread64 " + std::to_string(rtl::TFileStream::ReadAheadLimit) + "@0";
  auto far = MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus,
                        .SizeOfOptionalHeader = 240, .Lfanew = 0x10000, .HeadersAt = 0x10000});
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    const char* FailingReads;
    std::vector<std::string> Calls;
    std::string Report;
  } cases[] = {
      {"headers right behind the MS-DOS header", MakeImage({}), "", {"openat", fetch, "close"},
       "32 bit : Intel 386 (x86)"},
      {"headers far into the file", far, "",
       {"openat", fetch, "pread64 248@65536", "close"}, "64 bit : AMD64 (x64)"},
      {"an empty file", {}, "", {"openat", fetch, "close"}, "判定不可"},
      {"the fetch refused", MakeImage({}), "1",
       {"openat", fetch + " refused", "newfstatat", "pread64 64@0", "pread64 248@128", "close"},
       "32 bit : Intel 386 (x86)"},
  };
  for (const auto& c : cases) {
    const Trace trace = TraceProbe(dir, dir.Write(u"image.dll", c.Bytes), c.FailingReads, true);
    EXPECT_EQ(trace.Report, c.Report) << c.Name;
    EXPECT_EQ(trace.Calls, c.Calls) << c.Name;
  }
}

}  // namespace
