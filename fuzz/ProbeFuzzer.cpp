// Arbitrary bytes, in memory, through the probe's stream reading; every
// report is checked against the header rules. (The same probe on real files
// is tested on real files.)
#include <cstdio>
#include <cstdlib>

#include "probe/Probe.h"
#include "support/ReferenceProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  rtl::TMemoryStream stream(AData, ASize);
  const rtl::String report = probe::ProbeStream(stream);
  if (report != testing_support::ReferenceReport(AData, ASize)) {
    std::fprintf(stderr, "report '%s', the rules say '%s'\n", rtl::ToUtf8(report).c_str(),
                 rtl::ToUtf8(testing_support::ReferenceReport(AData, ASize)).c_str());
    std::abort();
  }
  return 0;
}
