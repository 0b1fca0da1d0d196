// One probe of the path given, its report on standard output: a program
// small enough that a trace of its system calls shows the probe's alone.
#include <cstdio>

#include "probe/Probe.h"
#include "rtl/Exceptions.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    std::puts(rtl::ToUtf8(probe::ProbeFile(rtl::FromUtf8(argv[1]))).c_str());
    return 0;
  } catch (const rtl::EFOpenError& error) {
    std::puts(error.what());
    return 1;
  }
}
