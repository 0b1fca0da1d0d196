// The memory of the window process over 1,000 displays and 10,000 probes.
// Windows only; here it runs under Wine:
//   cmake/wine-run.sh --prefix build/win64/wine-prefix build/win64/tarnwick-display-bench.exe
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "forms/Application.h"
#include "probe/Probe.h"
#include "rtl/CommandLine.h"
#include "ui/Unit1.h"

namespace {

void PrintMemory(const char* AWhen) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  std::printf("%-28s working set %8llu KiB\n", AWhen,
              static_cast<unsigned long long>(counters.WorkingSetSize / 1024));
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tarnwick-display-bench-" +
                                                    std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  const fs::path image = dir / "image.dll";
  {
    std::string bytes(512, '\0');
    bytes[0x3C] = '\x80';
    bytes[0x84] = '\x64', bytes[0x85] = '\x86';
    bytes[0x94] = '\xF0';
    bytes[0x98] = '\x0B', bytes[0x99] = '\x02';
    std::ofstream(image, std::ios::binary) << bytes;
  }

  rtl::SetCommandLine(u"tarnwick.exe");
  forms::TApplication application;
  application.CreateForm(Form1);
  Form1->Show();
  application.ProcessMessages();
  Form1->FFileFullPath = image.u16string();

  PrintMemory("before:");
  for (int i = 0; i < 1000; ++i) {
    Form1->Button1Click(nullptr);
    application.ProcessMessages();
  }
  PrintMemory("after 1,000 displays:");
  for (int i = 0; i < 10000; ++i) probe::ProbeFile(Form1->FFileFullPath);
  PrintMemory("after 10,000 more probes:");
  std::printf("last report: %s\n", rtl::ToUtf8(Form1->Memo1->Text()).c_str());
  fs::remove_all(dir);
  return 0;
}
