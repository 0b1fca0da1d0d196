// Arbitrary bytes as a file on disk, through the probe's own file reading;
// every report is checked against the header rules.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "probe/Probe.h"
#include "support/ReferenceProbe.h"

namespace {

const std::filesystem::path& ImagePath() {
  static const std::filesystem::path path = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarnwick-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / "image.dll";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::FILE* file = std::fopen(ImagePath().c_str(), "wb");
  if (!file) std::abort();
  if (ASize != 0 && std::fwrite(AData, 1, ASize, file) != ASize) std::abort();
  std::fclose(file);

  const rtl::String report = probe::ProbeFile(ImagePath().u16string());
  if (report != testing_support::ReferenceReport(AData, ASize)) {
    std::fprintf(stderr, "report '%s', the rules say '%s'\n", rtl::ToUtf8(report).c_str(),
                 rtl::ToUtf8(testing_support::ReferenceReport(AData, ASize)).c_str());
    std::abort();
  }
  return 0;
}
