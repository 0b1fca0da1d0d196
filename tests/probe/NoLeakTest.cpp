// The probe keeps nothing: no memory (LeakSanitizer checks at exit in the
// sanitizer build) and no open file, which would show as a sharing
// violation on Windows and as a descriptor left open elsewhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "probe/Probe.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include "support/WinHarness.h"
#endif

namespace {

using namespace testing_support;
using rtl::String;

#ifndef _WIN32
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}
#endif

TEST(NoLeak, TenThousandProbesInOneProcessKeepNoFileOpen) {
  TempDir dir;
  const auto image = MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus});
  // A handle kept by a probe shows at the next open of its file: a few files
  // probed in turn show it as well as ten thousand, which Wine is slow to
  // write.
  std::vector<String> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir.Write(u"image" + rtl::FromUtf8(std::to_string(i)) + u".dll", image));
  }
#ifndef _WIN32
  const std::size_t before = OpenDescriptors();
#endif
  for (int i = 0; i < 10000; ++i) {
    const String& path = files[i % files.size()];
    ASSERT_EQ(probe::ProbeFile(path), u"64 bit : AMD64 (x64)");
#ifdef _WIN32
    ASSERT_TRUE(OpensWithNoSharing(path)) << rtl::ToUtf8(path) << " is still held";
#endif
  }
#ifndef _WIN32
  EXPECT_EQ(OpenDescriptors(), before);
#endif
}

}  // namespace
