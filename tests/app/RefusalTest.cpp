// tarnwick.exe on a system that refuses what it asks for: a window, or
// memory. Whatever the system refuses, the user is told in the default
// exception report.
#include <gtest/gtest.h>

#include <string>

#include "rtl/FileSystem.h"
#include "support/WinHarness.h"

namespace {

using namespace testing_support;
using rtl::String;

// The text of the box that a refused CreateWindowExW gives: the call, then
// the system's code and its text for it.
void ExpectCreateWindowFailure(const String& AText) {
  const String call = u"CreateWindowExW: system error ";
  ASSERT_EQ(AText.substr(0, call.size()), call) << rtl::ToUtf8(AText);
  const auto digits = AText.find_first_not_of(u"0123456789", call.size());
  ASSERT_NE(digits, call.size()) << "no code: " << rtl::ToUtf8(AText);
  const String code = AText.substr(call.size(), digits - call.size());
  EXPECT_EQ(AText, call + code + u": " + rtl::SysErrorMessage(std::stoul(rtl::ToUtf8(code))));
}

struct RefusedWindowCase {
  const char* Name;
  const wchar_t* Class;
  friend void PrintTo(const RefusedWindowCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

// The form's own window, and a control's once the form's window is there.
const RefusedWindowCase kRefusedWindows[] = {
    {"TheForm", L"TForm1"},
    {"AnEditControl", L"Edit"},
};

class RefusedWindow : public ::testing::TestWithParam<RefusedWindowCase> {};

TEST_P(RefusedWindow, GivesTheErrorBoxThenEndsWithAFailureStatus) {
  SetEnvironmentVariableW(L"TARNWICK_REFUSED_WINDOW_CLASS", GetParam().Class);
  ProgramRun run(u"", ProgramVariantPath(u"refusing-windows"));
  SetEnvironmentVariableW(L"TARNWICK_REFUSED_WINDOW_CLASS", nullptr);
  MessageBoxDismisser dismisser(run.ProcessId());
  const long code = run.WaitForExit(15000);
  const auto boxes = dismisser.Finish();
  EXPECT_EQ(code, 1) << "-1: still running; 3: ended by std::terminate";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"tarnwick");
  ExpectCreateWindowFailure(boxes[0].Text);
  // The refusal sets no error, and the box says none: code 0, not the error
  // that the program's calls left behind.
  EXPECT_EQ(boxes[0].Text, u"CreateWindowExW: system error 0: " + rtl::SysErrorMessage(0));
}

INSTANTIATE_TEST_SUITE_P(OfClass, RefusedWindow, ::testing::ValuesIn(kRefusedWindows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// tarnwick.exe built with an allocator that refuses blocks of 16 KiB and
// more: a failed allocation is "Out of memory" in the box, not the name of
// the C++ exception, and the program goes on.
struct RefusedMemoryCase {
  const char* Name;
  String Arguments;
  // Makes the program ask for the refused block, once its window shows.
  void (*Ask)(ProgramRun& ARun);
  friend void PrintTo(const RefusedMemoryCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

const RefusedMemoryCase kRefusedMemory[] = {
    // The command line's copies during start-up, before the window shows.
    {"ACommandLineTooLongToCopy", String(9000, u'x'), nullptr},
    // The file dialog's name buffer, in the message loop.
    {"TheFileDialogsNameBuffer", u"",
     [](ProgramRun& ARun) { PostMessageW(ARun.Button(), BM_CLICK, 0, 0); }},
};

class RefusedMemory : public ::testing::TestWithParam<RefusedMemoryCase> {};

TEST_P(RefusedMemory, GivesAPlainOutOfMemoryBoxAndTheWindowGoesOn) {
  ProgramRun run(GetParam().Arguments, ProgramVariantPath(u"refusing-memory"));
  MessageBoxDismisser dismisser(run.ProcessId());
  const HWND form = run.WaitForForm();
  ASSERT_NE(form, nullptr);
  if (GetParam().Ask) {
    GetParam().Ask(run);
    for (int i = 0; i < 500 && dismisser.Seen().empty(); ++i) Sleep(20);
  }
  const auto boxes = dismisser.Finish();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, u"tarnwick");
  EXPECT_EQ(boxes[0].Text, u"Out of memory");
  EXPECT_EQ(WindowText(run.PathBox()), u"Drag and drop here ( can't edit here )");
  EXPECT_EQ(WindowText(run.Memo()), u"");
  EXPECT_EQ(run.CloseAndWait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Where, RefusedMemory, ::testing::ValuesIn(kRefusedMemory),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
