// Measures the Windows releases' compiled-in tables and prints their
// figures: the unpacking of every section, each release's first use (the
// first one also reads what the releases share), the export tables of 50
// API DLLs a release for each width, as a walk asks for them, and a
// look-up in a table made already.
// Usage: tarnwick-releases-bench

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "deps/Releases.h"
#include "deps/releases/Codec.h"
#include "deps/releases/ReleaseTables.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - AStart).count();
}

// What programs import most, and some they seldom do.
const char* const kDlls[] = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll", "shell32.dll",  "ole32.dll",    "oleaut32.dll",
    "comctl32.dll", "comdlg32.dll", "shlwapi.dll",  "ws2_32.dll",   "msvcrt.dll",   "ntdll.dll",    "version.dll",
    "winmm.dll",    "wininet.dll",  "winhttp.dll",  "crypt32.dll",  "bcrypt.dll",   "secur32.dll",  "iphlpapi.dll",
    "setupapi.dll", "cfgmgr32.dll", "imm32.dll",    "uxtheme.dll",  "dwmapi.dll",   "d3d9.dll",     "d3d11.dll",
    "dxgi.dll",     "opengl32.dll", "gdiplus.dll",  "shcore.dll",   "userenv.dll",  "netapi32.dll", "psapi.dll",
    "dbghelp.dll",  "mpr.dll",      "wtsapi32.dll", "rpcrt4.dll",   "urlmon.dll",   "winspool.drv", "hid.dll",
    "dnsapi.dll",   "ncrypt.dll",   "wintrust.dll", "propsys.dll",  "msimg32.dll",  "usp10.dll",    "mswsock.dll",
    "kernelbase.dll",
};

}  // namespace

int main() {
  auto start = Clock::now();
  const deps::releases::TPacked packed(deps::releases::Tables());
  std::size_t unpacked = 0;
  for (std::size_t i = 0; i < packed.SectionCount(); ++i) unpacked += packed.Section(i).value_or(deps::releases::TPlain()).size();
  std::printf("tables: %zu bytes, %zu sections; unpacking them all (%zu bytes): %.2f ms\n", deps::releases::Tables().size(),
              packed.SectionCount(), unpacked, MsSince(start));

  for (const deps::TReleaseInfo& info : deps::Releases()) {
    start = Clock::now();
    deps::TReleaseTables::Of(info.Release);
    std::printf("%-20s first use: %7.2f ms%s\n", std::string(info.Name).c_str(), MsSince(start),
                &info == deps::Releases().data() ? " (with what the releases share)" : "");
  }

  std::vector<const probe::TExports*> tables;
  for (const deps::TReleaseInfo& info : deps::Releases()) {
    const deps::TReleaseTables& release = deps::TReleaseTables::Of(info.Release);
    for (const bool x64 : {true, false}) {
      start = Clock::now();
      std::size_t held = 0, functions = 0;
      for (const char* dll : kDlls) {
        if (const probe::TExports* exports = release.Exports(dll, x64)) {
          ++held;
          functions += exports->Entries.size();
          tables.push_back(exports);
        }
      }
      std::printf("%-20s %s: %2zu of %zu DLLs' exports (%5zu entries): %6.2f ms\n", std::string(info.Name).c_str(),
                  x64 ? "x64" : "x86", held, std::size(kDlls), functions, MsSince(start));
    }
  }

  // Each table asked again and a name found in it, as every import does.
  constexpr int kRounds = 200;
  const probe::TImportedFunction function{"GetProcAddress", std::nullopt};
  std::size_t found = 0;
  start = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const deps::TReleaseInfo& info : deps::Releases()) {
      const deps::TReleaseTables& release = deps::TReleaseTables::Of(info.Release);
      for (const char* dll : kDlls) {
        if (const probe::TExports* exports = release.Exports(dll, true)) found += exports->Has(function);
      }
    }
  }
  const double perLookup = MsSince(start) * 1e6 / (kRounds * double(deps::Releases().size() * std::size(kDlls)));
  std::printf("a table asked for again and a name looked up in it: %.0f ns (%zu found)\n", perLookup, found);
  return 0;
}
