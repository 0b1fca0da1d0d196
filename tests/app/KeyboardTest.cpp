// The keyboard in tarnwick.exe's window, as a user meets it: real key
// presses (SendInput) on the focused control of the running program, and
// what follows read from outside: the focus, the texts, the dialogs, the
// process.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/WinHarness.h"

namespace {

using namespace testing_support;
using rtl::String;

const String kReport = u"32 bit : Intel 386 (x86)\r\n";

enum class Control { Button, Memo, PathBox };

// In tab order; a control's index is the number of Tabs from the button.
constexpr Control kTabOrder[] = {Control::Button, Control::Memo, Control::PathBox};

const char* NameOf(Control AControl) {
  const char* names[] = {"Button", "Memo", "PathBox"};
  return names[static_cast<int>(AControl)];
}
void PrintTo(Control AControl, std::ostream* AOut) { *AOut << NameOf(AControl); }

Control NextInTabOrder(Control AControl) { return kTabOrder[(static_cast<int>(AControl) + 1) % 3]; }

bool WaitFor(const std::function<bool()>& ACondition, DWORD ATimeoutMs = 5000) {
  const DWORD start = GetTickCount();
  while (!ACondition()) {
    if (GetTickCount() - start > ATimeoutMs) return false;
    Sleep(10);
  }
  return true;
}

// Presses the keys of AChord in order and lets them go in reverse order.
void Press(const std::vector<WORD>& AChord) {
  std::vector<INPUT> inputs;
  const auto add = [&](WORD AKey, DWORD AFlags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = AKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(AKey, MAPVK_VK_TO_VSC));
    const bool extended = AKey == VK_LEFT || AKey == VK_RIGHT || AKey == VK_UP || AKey == VK_DOWN;
    input.ki.dwFlags = AFlags | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    inputs.push_back(input);
  };
  for (WORD key : AChord) add(key, 0);
  for (auto it = AChord.rbegin(); it != AChord.rend(); ++it) add(*it, KEYEVENTF_KEYUP);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A left click at the client point AX, AY of AWnd.
void Click(HWND AWnd, int AX, int AY) {
  POINT at{AX, AY};
  ClientToScreen(AWnd, &at);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    // Normalised to 0..65535, rounded up so that the way back lands on the pixel.
    input.mi.dx = at.x * 65536 / width + 1;
    input.mi.dy = at.y * 65536 / height + 1;
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  }
  inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
  inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  SendInput(3, inputs, sizeof(INPUT));
}

DWORD SelectionOf(HWND AEdit) { return static_cast<DWORD>(SendMessageW(AEdit, EM_GETSEL, 0, 0)); }

// The program showing a small x86 image, in the foreground with the first
// control focused, as it comes up.
class KeyboardRun {
 public:
  KeyboardRun() : FImage(FDir.Write(u"shown.dll", MakeImage({}))), FRun(u"\"" + FImage + u"\"") {
    FForm = FRun.WaitForForm();
    if (!FForm) return;
    SetForegroundWindow(FForm);
    FReady = WaitFor(
        [this] { return GetForegroundWindow() == FForm && Focus() == Handle(Control::Button); });
  }

  bool Ready() const { return FReady; }
  ProgramRun& Run() { return FRun; }
  HWND Form() const { return FForm; }
  const String& Image() const { return FImage; }

  HWND Handle(Control AControl) const {
    switch (AControl) {
      case Control::Button:
        return FRun.Button();
      case Control::Memo:
        return FRun.Memo();
      case Control::PathBox:
        return FRun.PathBox();
    }
    return nullptr;
  }

  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(FRun.ThreadId(), &info);
    return info.hwndFocus;
  }
  bool WaitForFocus(Control AControl) {
    return WaitFor([&] { return Focus() == Handle(AControl); });
  }
  // Puts the focus on AControl as a user would, with the mouse rather than
  // with keys under test: the button has it from the start; a click in an
  // edit box puts the caret there, in the memo below the report, at the end
  // of its text.
  bool FocusOn(Control AControl) {
    const HWND target = Handle(AControl);
    RECT client{};
    GetClientRect(target, &client);
    if (AControl == Control::Memo) Click(target, 20, client.bottom / 2);
    if (AControl == Control::PathBox) Click(target, client.right / 2, client.bottom / 2);
    // The focus moves at the button's press; the keys that follow must not
    // overtake its release.
    return WaitForFocus(AControl) && FRun.WaitForIdle();
  }
  bool ButtonLooksDefault() const {
    return (GetWindowLongW(Handle(Control::Button), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  }

  // The visible top-level windows of the program other than its form, in one
  // pass: the predicate collects them and accepts none.
  std::vector<HWND> OtherWindows() const {
    std::vector<HWND> others;
    WaitForWindow(
        [&](HWND AWnd) {
          if (ProcessOf(AWnd) == FRun.ProcessId() && AWnd != FForm && IsWindowVisible(AWnd)) {
            others.push_back(AWnd);
          }
          return false;
        },
        0);
    return others;
  }

 private:
  TempDir FDir;
  String FImage;
  ProgramRun FRun;
  HWND FForm = nullptr;
  bool FReady = false;
};

// What a key does, besides where it leaves the focus.
enum class Effect {
  None,        // nothing at all: the texts stay, no dialog comes up
  FileDialog,  // the button is clicked: the file dialog comes up, owned by the form
  LineBreak,   // the memo gets a line break at the caret, behind the report
  Typed,       // the memo gets the letter a at the caret
  CaretMoves,  // the edit box's caret or selection moves
};

struct KeyCase {
  const char* Name;
  Control From;
  std::vector<WORD> Chord;
  Control FocusAfter;
  Effect Does;
  friend void PrintTo(const KeyCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

const KeyCase kKeyCases[] = {
    {"TabOnTheButton", Control::Button, {VK_TAB}, Control::Memo, Effect::None},
    {"TabInTheMemo", Control::Memo, {VK_TAB}, Control::PathBox, Effect::None},
    {"TabInThePathBox", Control::PathBox, {VK_TAB}, Control::Button, Effect::None},
    {"ShiftTabOnTheButton", Control::Button, {VK_SHIFT, VK_TAB}, Control::PathBox, Effect::None},
    {"ShiftTabInTheMemo", Control::Memo, {VK_SHIFT, VK_TAB}, Control::Button, Effect::None},
    {"ShiftTabInThePathBox", Control::PathBox, {VK_SHIFT, VK_TAB}, Control::Memo, Effect::None},
    {"SpaceOnTheButton", Control::Button, {VK_SPACE}, Control::Button, Effect::FileDialog},
    {"EnterOnTheButton", Control::Button, {VK_RETURN}, Control::Button, Effect::FileDialog},
    {"EnterInTheMemo", Control::Memo, {VK_RETURN}, Control::Memo, Effect::LineBreak},
    {"EnterInThePathBox", Control::PathBox, {VK_RETURN}, Control::PathBox, Effect::None},
    {"EscOnTheButton", Control::Button, {VK_ESCAPE}, Control::Button, Effect::None},
    {"EscInTheMemo", Control::Memo, {VK_ESCAPE}, Control::Memo, Effect::None},
    {"EscInThePathBox", Control::PathBox, {VK_ESCAPE}, Control::PathBox, Effect::None},
    {"RightOnTheButton", Control::Button, {VK_RIGHT}, Control::Memo, Effect::None},
    {"LeftOnTheButton", Control::Button, {VK_LEFT}, Control::PathBox, Effect::None},
    {"LeftInTheMemo", Control::Memo, {VK_LEFT}, Control::Memo, Effect::CaretMoves},
    {"UpInTheMemo", Control::Memo, {VK_UP}, Control::Memo, Effect::CaretMoves},
    {"LeftInThePathBox", Control::PathBox, {VK_LEFT}, Control::PathBox, Effect::CaretMoves},
    {"RightInThePathBox", Control::PathBox, {VK_RIGHT}, Control::PathBox, Effect::CaretMoves},
    {"ALetterInTheMemo", Control::Memo, {'A'}, Control::Memo, Effect::Typed},
    {"ALetterInThePathBox", Control::PathBox, {'A'}, Control::PathBox, Effect::None},
};

class Keyboard : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keyboard, KeyOnTheFocusedControlDoesWhatUsersExpectAndTheWindowStaysOpen) {
  const KeyCase& key = GetParam();
  KeyboardRun run;
  ASSERT_TRUE(run.Ready()) << "the window did not come up with the button focused";
  const HWND form = run.Form();
  ASSERT_TRUE(run.FocusOn(key.From));
  EXPECT_TRUE(WaitFor([&] { return run.ButtonLooksDefault() == (key.From == Control::Button); }))
      << "the focused button, and only it, looks like the default button";
  const HWND from = run.Handle(key.From);
  const DWORD selectionBefore = SelectionOf(from);

  Press(key.Chord);

  if (key.Does == Effect::FileDialog) {
    const HWND dialog = WaitForWindow([&](HWND AWnd) {
      return ProcessOf(AWnd) == run.Run().ProcessId() && ClassNameOf(AWnd) == u"#32770" &&
             IsWindowVisible(AWnd) && GetDlgItem(AWnd, 0x470 /* cmb1 */);
    });
    ASSERT_NE(dialog, nullptr) << "no file dialog";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), form);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }));
  }
  ASSERT_TRUE(run.WaitForFocus(key.FocusAfter)) << "the focus is elsewhere";
  const HWND focus = run.Handle(key.FocusAfter);
  if (key.FocusAfter == Control::PathBox && key.From != Control::PathBox) {
    const auto length = static_cast<DWORD>(WindowText(focus).size());
    EXPECT_EQ(SelectionOf(focus), static_cast<DWORD>(MAKELONG(0, length)))
        << "the path box, entered from the keyboard, offers its whole text";
  }
  // Keys arrive in order: once a Tab has moved on, the key before it has
  // been handled in full, and the window still answers.
  Press({VK_TAB});
  EXPECT_TRUE(run.WaitForFocus(NextInTabOrder(key.FocusAfter))) << "the window no longer answers";
  EXPECT_TRUE(WaitFor([&] {
    return run.ButtonLooksDefault() == (NextInTabOrder(key.FocusAfter) == Control::Button);
  })) << "only the focused button looks like the default button";

  EXPECT_TRUE(run.OtherWindows().empty()) << "a dialog came up";
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(WindowText(run.Run().PathBox()), run.Image());
  const String memo = WindowText(run.Run().Memo());
  switch (key.Does) {
    case Effect::LineBreak:
      EXPECT_EQ(memo, kReport + u"\r\n");
      break;
    case Effect::Typed:
      EXPECT_EQ(memo, kReport + u"a");
      break;
    default:
      EXPECT_EQ(memo, kReport);
  }
  if (key.Does == Effect::CaretMoves) {
    EXPECT_NE(SelectionOf(from), selectionBefore) << "the key did not reach the edit box";
  }
  EXPECT_EQ(run.Run().CloseAndWait(), 0);
}

INSTANTIATE_TEST_SUITE_P(KeysAndControls, Keyboard, ::testing::ValuesIn(kKeyCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Alt+F4 closes the window, whichever control has the focus.
class AltF4 : public ::testing::TestWithParam<Control> {};

TEST_P(AltF4, ClosesTheWindowAndEndsTheProgramWithZero) {
  KeyboardRun run;
  ASSERT_TRUE(run.Ready());
  ASSERT_TRUE(run.FocusOn(GetParam()));
  MessageBoxDismisser dismisser(run.Run().ProcessId());
  Press({VK_MENU, VK_F4});
  EXPECT_EQ(run.Run().WaitForExit(10000), 0);
  EXPECT_TRUE(dismisser.Finish().empty());
}

std::string ControlName(const ::testing::TestParamInfo<Control>& AInfo) {
  return NameOf(AInfo.param);
}

INSTANTIATE_TEST_SUITE_P(FromEachControl, AltF4, ::testing::ValuesIn(kTabOrder), ControlName);

TEST(KeyboardCharacters, ATabCharacterWithoutItsKeyIsNotTypedIntoTheMemo) {
  KeyboardRun run;
  ASSERT_TRUE(run.Ready());
  ASSERT_TRUE(run.FocusOn(Control::Memo));
  const HWND memo = run.Handle(Control::Memo);
  PostMessageW(memo, WM_CHAR, L'\t', 0);
  PostMessageW(memo, WM_CHAR, L'b', 0);
  // Posted messages arrive in order: the b comes after the Tab character.
  ASSERT_TRUE(WaitFor([&] { return WindowText(memo).ends_with(u"b"); }));
  EXPECT_EQ(WindowText(memo), kReport + u"b");
  EXPECT_EQ(run.Focus(), memo);
  EXPECT_EQ(run.Run().CloseAndWait(), 0);
}

}  // namespace
