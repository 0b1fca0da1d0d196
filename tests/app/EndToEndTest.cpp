// tarnwick.exe started as a user starts it, and looked at from outside.
#include <gtest/gtest.h>

#include <filesystem>

#include "rtl/Exceptions.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/WinHarness.h"

namespace {

using namespace testing_support;
using rtl::String;

const String kHint = u"Drag and drop here ( can't edit here )";


// Arguments and expected path-box texts name the files of the test's own
// folder by the placeholders {image} (an x64 image, the program itself, in
// a folder with blanks) and {missing}.
struct LaunchCase {
  const char* Name;
  String Arguments;
  String PathBox;
  String Memo;
  friend void PrintTo(const LaunchCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

String Expand(String AText, const String& AImage, const String& AMissing) {
  for (const auto& [name, value] : {std::pair<String, String>{u"{image}", AImage},
                                    std::pair<String, String>{u"{missing}", AMissing}}) {
    for (auto at = AText.find(name); at != String::npos; at = AText.find(name, at + value.size())) {
      AText.replace(at, name.size(), value);
    }
  }
  return AText;
}

const LaunchCase kLaunchCases[] = {
    {"NoArgument", u"", kHint, u""},
    {"QuotedPathWithBlanks", u"\"{image}\"", u"{image}", u"64 bit : AMD64 (x64)\r\n"},
    {"MissingFile", u"{missing}", u"{missing}", u"ファイルが見つかりません\r\n"},
    {"OnlyTheFirstOfTwoArguments", u"{missing} \"{image}\"", u"{missing}",
     u"ファイルが見つかりません\r\n"},
    {"LonePairOfQuotesIsNoArgument", u"\"\"", kHint, u""},
};

class Launch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(Launch, ShowsTheWindowWithThePathAndReportAndEndsWithZeroWhenClosed) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / u"with blanks");
  const String image = dir.Child(u"with blanks\\x64 image.exe");
  std::filesystem::copy_file(std::filesystem::path(ProgramPath()), std::filesystem::path(image));
  const String missing = dir.Child(u"missing.dll");

  ProgramRun run(Expand(GetParam().Arguments, image, missing));
  const HWND form = run.WaitForForm();
  ASSERT_NE(form, nullptr) << "no window";
  EXPECT_EQ(WindowText(form), u"32 bit 64 bit 判定");
  EXPECT_TRUE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "no taskbar button";
  EXPECT_EQ(WindowText(run.PathBox()), Expand(GetParam().PathBox, image, missing));
  EXPECT_EQ(WindowText(run.Memo()), GetParam().Memo);
  EXPECT_EQ(run.CloseAndWait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Launch, ::testing::ValuesIn(kLaunchCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LaunchWithUnopenableFile, ShowsTheErrorBoxBeforeTheWindowThenThePathAndAnEmptyMemo) {
  TempDir dir;
  const String path = dir.Child(u"held.dll");
  UnopenableFile held(path);
  ProgramRun run(u"\"" + path + u"\"");
  MessageBoxDismisser dismisser(run.ProcessId());
  const HWND form = run.WaitForForm();
  ASSERT_NE(form, nullptr);
  const auto seen = dismisser.Finish();
  ASSERT_EQ(seen.size(), 1u) << "the box comes before the window";
  EXPECT_EQ(seen[0].Caption, u"tarnwick");
  EXPECT_EQ(seen[0].Text.rfind(u"ファイル " + path + u" は開けません。 ", 0), 0u)
      << rtl::ToUtf8(seen[0].Text);
  EXPECT_EQ(WindowText(run.PathBox()), path);
  EXPECT_EQ(WindowText(run.Memo()), u"");
  EXPECT_EQ(run.CloseAndWait(), 0);
}

}  // namespace
