// tarnwick-probe: the probe's report for each path on the command line.
//
// One path: the report alone. Several: one line each, path TAB report.
// Exit status: 2 when any file could not be opened, otherwise 1 when any
// path got a message instead of a verdict, otherwise 0.

#include <cstdio>
#include <vector>

#include "probe/Probe.h"
#include "rtl/Exceptions.h"
#include "rtl/Version.h"
#include "rtl/Wow64.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using rtl::String;
using rtl::StringView;

constexpr StringView SUsage =
    u"Usage: tarnwick-probe PATH...\n"
    u"Tells whether each Windows executable image (.exe, .dll, .bpl) holds\n"
    u"32-bit or 64-bit code, and for which processor.\n"
    u"\n"
    u"  --help     show this text and exit\n"
    u"  --version  show the version and exit\n"
    u"  --         end of options: every later argument is a path\n"
    u"\n"
    u"Exit status: 0 when every path got a verdict; 1 when any got a message\n"
    u"(no path, not found, cannot be determined); 2 when any file could not\n"
    u"be opened, or when no path was given.\n";

enum class Channel { Output, Error };

#ifdef _WIN32
void Write(Channel AChannel, StringView AText) {
  const HANDLE handle =
      GetStdHandle(AChannel == Channel::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, AText.data(), static_cast<DWORD>(AText.size()), &written, nullptr);
  } else {
    // Pipes and files get UTF-8.
    const std::string bytes = rtl::ToUtf8(AText);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}
#else
void Write(Channel AChannel, StringView AText) {
  const std::string bytes = rtl::ToUtf8(AText);
  std::fwrite(bytes.data(), 1, bytes.size(), AChannel == Channel::Output ? stdout : stderr);
}
#endif

bool IsVerdict(const String& AReport) {
  return AReport != probe::SNoTargetFile && AReport != probe::SFileNotFound &&
         AReport != probe::SUndetermined;
}

int Run(const std::vector<String>& AArgs) {
  std::vector<String> paths;
  bool options = true;
  for (const String& arg : AArgs) {
    if (options && arg == u"--help") {
      Write(Channel::Output, SUsage);
      return 0;
    }
    if (options && arg == u"--version") {
      Write(Channel::Output, u"tarnwick-probe " + rtl::FromUtf8(TARNWICK_VERSION_STRING) + u"\n");
      return 0;
    }
    if (options && arg == u"--") {
      options = false;
      continue;
    }
    paths.push_back(arg);
  }
  if (paths.empty()) {
    Write(Channel::Error, SUsage);
    return 2;
  }

  int status = 0;
  for (const String& path : paths) {
    try {
      const String report = probe::ProbeFile(path);
      Write(Channel::Output, (paths.size() == 1 ? report : path + u"\t" + report) + u"\n");
      if (!IsVerdict(report) && status == 0) status = 1;
    } catch (const rtl::EFOpenError& error) {
      Write(Channel::Error, error.Message() + u"\n");
      status = 2;
    }
  }
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  rtl::DisableWow64Redirection();
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(rtl::FromWide(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(rtl::FromUtf8(argv[i]));
  return Run(args);
}
#endif
