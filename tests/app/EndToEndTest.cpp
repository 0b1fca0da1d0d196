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


// One run of the program, ended at the latest when the object goes.
class ProgramRun {
 public:
  explicit ProgramRun(const String& AArguments) {
    String commandLine = u"\"";
    commandLine.append(ProgramPath()).append(u"\"");
    if (!AArguments.empty()) commandLine += u" " + AArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr,
                        FALSE, 0, nullptr, nullptr, &startup, &FProcess)) {
      throw rtl::Exception(u"tarnwick.exe did not start");
    }
  }
  ~ProgramRun() {
    if (WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(FProcess.hProcess, 99);
    }
    CloseHandle(FProcess.hThread);
    CloseHandle(FProcess.hProcess);
  }

  DWORD ProcessId() const { return FProcess.dwProcessId; }

  HWND WaitForForm() {
    FForm = WaitForWindow([this](HWND AWnd) {
      return ProcessOf(AWnd) == FProcess.dwProcessId && ClassNameOf(AWnd) == u"TForm1" &&
             IsWindowVisible(AWnd);
    });
    return FForm;
  }

  // The single-line and the multi-line edit box of the form.
  HWND PathBox() const { return EditBox(false); }
  HWND Memo() const { return EditBox(true); }

  // Closes the window as its close box would; the exit code, or -1 when the
  // process did not end.
  long CloseAndWait() {
    PostMessageW(FForm, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(FProcess.hProcess, 10000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(FProcess.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  HWND EditBox(bool AMultiLine) const {
    for (HWND child : ChildWindows(FForm)) {
      if (ClassNameOf(child) == u"Edit" &&
          ((GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE) != 0) == AMultiLine) {
        return child;
      }
    }
    return nullptr;
  }

  PROCESS_INFORMATION FProcess{};
  HWND FForm = nullptr;
};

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
