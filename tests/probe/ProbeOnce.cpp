// One probe of the path given, its report on standard output: a program
// small enough that a trace of its system calls shows the probe's alone.
// The window's probe, or with --tool first, the command-line tool's.
#include <cstdio>
#include <string>

#include "probe/Probe.h"
#include "rtl/Exceptions.h"

int main(int argc, char** argv) {
  const bool tool = argc == 3 && std::string(argv[1]) == "--tool";
  if (argc != 2 && !tool) return 2;
  const rtl::String path = rtl::FromUtf8(argv[argc - 1]);
  try {
    const rtl::String report = tool ? probe::ProbeFileResult(path).Report : probe::ProbeFile(path);
    std::puts(rtl::ToUtf8(report).c_str());
    return 0;
  } catch (const rtl::EFOpenError& error) {
    std::puts(error.what());
    return 1;
  }
}
