// Files cut short, huge files, odd names and things that are not files: every
// case gets its report or its error, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "probe/Probe.h"
#include "support/Fixtures.h"
#include "support/ReferenceProbe.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace testing_support;
using rtl::String;
namespace fs = std::filesystem;

// Runs probe::ProbeFile on real files in a temporary folder and compares its text with a second
// source. The first test pins ReferenceReport to literal strings, so that the cut-by-cut test can
// then rely on it as the expected value; the remaining tests compare with literals or
// probe::SUndetermined.
TEST(HostileFiles, TheRulesGiveTheHandWorkedReports) {
  const auto pe32 = MakeImage({});
  // Magic ends at 0x80 + 26 = 154.
  EXPECT_EQ(ReferenceReport(CutTo(pe32, 154)), u"32 bit : Intel 386 (x86)");
  EXPECT_EQ(ReferenceReport(CutTo(pe32, 153)), u"判定不可");
  EXPECT_EQ(ReferenceReport({}), u"判定不可");
  EXPECT_EQ(ReferenceReport(MakeImage({.Machine = 0x01C4})), u"32 bit : ");
}

TEST(HostileFiles, EveryCutOfBothImagesGetsTheReportTheRulesGive) {
  TempDir dir;
  const auto images = {MakeImage({}), MakeImage({.Machine = kMachineAmd64,
                                                 .Magic = kMagicPe32Plus,
                                                 .SizeOfOptionalHeader = 240})};
  // Lengths 0 to 320 make 321 cuts per image. The 154 cuts of 0 to 153 bytes end before Magic
  // does, which leaves 167 verdicts per image and 334 in all.
  int verdicts = 0;
  for (const auto& image : images) {
    for (std::size_t length = 0; length <= 320; ++length) {
      // Lengths past the image's end are clamped and probe the whole image again, so the count
      // does not depend on its size.
      const auto cut = CutTo(image, std::min(length, image.size()));
      const String report = probe::ProbeFile(dir.Write(u"cut.dll", cut));
      ASSERT_EQ(report, ReferenceReport(cut)) << "cut at " << length;
      if (report != probe::SUndetermined) ++verdicts;
    }
  }
  // From the end of Magic on, each cut has its verdict.
  EXPECT_EQ(verdicts, 2 * (321 - 154));
}

TEST(HostileFiles, AnEightGibibyteSparseFileIsAnsweredFromItsHeaders) {
  TempDir dir;
  const fs::path path = dir.Path() / u"huge.dll";
  // NT headers as far out as e_lfanew reaches, inside a file of 8 GiB.
  const std::uint32_t far = 0x7FFFFF00;
  // The headers sit at 64 in memory while e_lfanew already says far, which spares a 2 GiB buffer.
  auto image = MakeImage({.Machine = kMachineArm64, .Magic = kMagicPe32Plus, .Lfanew = far,
                          .HeadersAt = 64});
  std::vector<std::uint8_t> headers(image.begin() + 64, image.end());
  image.resize(64);
  {
    // The inner scope closes the stream, so its bytes are written out before the file is resized.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), 64);
    out.seekp(far);
    out.write(reinterpret_cast<const char*>(headers.data()),
              static_cast<std::streamsize>(headers.size()));
  }
  fs::resize_file(path, 8ull << 30);
  ASSERT_EQ(fs::file_size(path), 8ull << 30);
  EXPECT_EQ(probe::ProbeFile(path.u16string()), u"64 bit : ARM64");
}

TEST(HostileFiles, NamesWithBlanksAndNonAsciiAreReached) {
  TempDir dir;
  const auto image = MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus});
  // The last name lies outside the BMP and takes a surrogate pair in UTF-16.
  for (const String name : {u"with blanks", u"Ünïcödé", u"判定\u3000データ", u"\U0001F600"}) {
    fs::create_directory(dir.Path() / name);
    const String path = dir.Write(name + u"/" + name + u" file.exe", image);
    EXPECT_EQ(probe::ProbeFile(path), u"64 bit : AMD64 (x64)") << rtl::ToUtf8(path);
  }
}

#ifndef _WIN32
TEST(HostileFiles, ThingsThatAreNotRegularFilesNeitherCrashNorHang) {
  TempDir dir;
  const String fifo = dir.Child(u"pipe.dll");
  ASSERT_EQ(::mkfifo(rtl::ToUtf8(fifo).c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits until a writer appears.
  EXPECT_EQ(probe::ProbeFile(fifo), probe::SUndetermined) << "no writer, and no wait for one";
  EXPECT_EQ(probe::ProbeFile(u"/dev/null"), probe::SUndetermined);
  // This device never reports an end, so reading until one would not return.
  EXPECT_EQ(probe::ProbeFile(u"/dev/zero"), probe::SUndetermined);
}
#endif

}  // namespace
