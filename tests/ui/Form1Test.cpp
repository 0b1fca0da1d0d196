// The main window built for real and driven through the real message loop.
#include <gtest/gtest.h>

#include "probe/Probe.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/WinHarness.h"
#include "ui/Form1Fixture.h"

#include <commdlg.h>

#include "rtl/Paths.h"

namespace {

using namespace testing_support;
using rtl::String;

const String kHint = u"Drag and drop here ( can't edit here )";

RECT ClientRect(HWND AWnd) {
  RECT r{};
  GetClientRect(AWnd, &r);
  return r;
}

LOGFONTW FontOf(HFONT AFont) {
  LOGFONTW font{};
  GetObjectW(AFont, sizeof font, &font);
  return font;
}

HFONT FontOf(HWND AWnd) { return reinterpret_cast<HFONT>(SendMessageW(AWnd, WM_GETFONT, 0, 0)); }

void ExpectBounds(const forms::TWinControl* AControl, forms::TBounds AExpected) {
  const auto b = AControl->Bounds();
  EXPECT_EQ(b.Left, AExpected.Left);
  EXPECT_EQ(b.Top, AExpected.Top);
  EXPECT_EQ(b.Width, AExpected.Width);
  EXPECT_EQ(b.Height, AExpected.Height);
}

using Span = std::pair<DWORD, DWORD>;

Span Caret(std::size_t APosition) {
  return {static_cast<DWORD>(APosition), static_cast<DWORD>(APosition)};
}

Span Selection(HWND AWnd) {
  DWORD start = 0, end = 0;
  SendMessageW(AWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

class Form1Window : public Form1Fixture {};

TEST_F(Form1Window, StartsWithItsTextsAndNoFile) {
  StartUp();
  EXPECT_EQ(Form1->Caption(), u"32 bit 64 bit 判定");
  EXPECT_EQ(Form1->Button1->Caption(), u"ファイル");
  EXPECT_EQ(Form1->Edit1->Text(), kHint);
  EXPECT_EQ(kHint.size(), 38u);
  EXPECT_EQ(Form1->Memo1->Text(), u"");
  EXPECT_TRUE(Form1->Edit1->ReadOnly());
  EXPECT_EQ(Form1->FFileFullPath, u"");
  EXPECT_EQ(FApplication->MainForm(), Form1);
  EXPECT_FALSE(Form1->Visible()) << "the window shows only when Run shows it";
}

TEST_F(Form1Window, HasTheDescribedFrameSizesAndFonts) {
  StartUp();
  const RECT client = ClientRect(Form1->Handle());
  EXPECT_EQ(client.right, 498);
  EXPECT_EQ(client.bottom, 162);
  const LONG style = GetWindowLongW(Form1->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(GetWindowLongW(Form1->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(GetClassLongPtrW(Form1->Handle(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

  ExpectBounds(Form1->Button1, {8, 4, 75, 25});
  ExpectBounds(Form1->Memo1, {0, 36, 498, 126});
  ExpectBounds(Form1->Edit1, {95, 5, 395, 25});

  const struct {
    HFONT Font;
    const wchar_t* Face;
    LONG Height;
    LONG Weight;
    BYTE CharSet;
  } fonts[] = {
      {Form1->Font(), L"Tahoma", -11, FW_NORMAL, DEFAULT_CHARSET},
      {FontOf(Form1->Button1->Handle()), L"Tahoma", -11, FW_NORMAL, DEFAULT_CHARSET},
      {FontOf(Form1->Memo1->Handle()), L"Courier New", -24, FW_BOLD, ANSI_CHARSET},
      {FontOf(Form1->Edit1->Handle()), L"Courier New", -15, FW_NORMAL, ANSI_CHARSET},
  };
  for (const auto& f : fonts) {
    const LOGFONTW font = FontOf(f.Font);
    EXPECT_STREQ(font.lfFaceName, f.Face);
    EXPECT_EQ(font.lfHeight, f.Height);
    EXPECT_EQ(font.lfWeight, f.Weight);
    EXPECT_EQ(font.lfCharSet, f.CharSet);
  }

  const LONG memoStyle = GetWindowLongW(Form1->Memo1->Handle(), GWL_STYLE);
  EXPECT_TRUE(memoStyle & ES_MULTILINE);
  EXPECT_TRUE(memoStyle & WS_HSCROLL);
  EXPECT_TRUE(memoStyle & WS_VSCROLL);
  EXPECT_FALSE(memoStyle & ES_READONLY);
  EXPECT_FALSE(GetWindowLongW(Form1->Edit1->Handle(), GWL_STYLE) & ES_MULTILINE);
}

// Word wrap is on in the description, but with a horizontal scroll bar an
// edit control never wraps: a line wider than the memo stays one line, and
// the scroll bar reaches its end, as in the class library's memo.
TEST_F(Form1Window, ALongLineStaysOneLineInTheMemoWithAHorizontalScrollRange) {
  StartUp();
  ShowAndSettle();
  const HWND memo = Form1->Memo1->Handle();
  RECT client{};
  GetClientRect(memo, &client);
  String words;
  for (int i = 0; i < 8; ++i) words += u"64 bit : AMD64 (x64) ";
  for (const String& line : {String(120, u'x'), words}) {
    Form1->Memo1->Clear();
    Form1->Memo1->Lines.Add(line);
    Settle();
    EXPECT_EQ(SendMessageW(memo, EM_GETLINECOUNT, 0, 0), 2)
        << "the line and the empty one under it";
    EXPECT_EQ(SendMessageW(memo, EM_LINEFROMCHAR, line.size() - 1, 0), 0);
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_RANGE | SIF_PAGE;
    ASSERT_TRUE(GetScrollInfo(memo, SB_HORZ, &scroll));
    EXPECT_GT(scroll.nMax - scroll.nMin + 1, client.right) << "no room to scroll to the line's end";
    EXPECT_LT(static_cast<int>(scroll.nPage), scroll.nMax - scroll.nMin + 1);
  }
}

TEST_F(Form1Window, OnlyThePathBoxTakesDrops) {
  StartUp();
  EXPECT_TRUE(GetWindowLongW(Form1->Edit1->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  for (HWND refusing : {Form1->Handle(), Form1->Memo1->Handle(), Form1->Button1->Handle()}) {
    EXPECT_FALSE(GetWindowLongW(refusing, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  }
}

TEST_F(Form1Window, FirstShowingIsCentredWithTheButtonFocusedAndTabOrderFollowsTheDescription) {
  StartUp();
  ShowAndSettle();
  SetForegroundWindow(Form1->Handle());
  Settle();
  RECT frame{};
  GetWindowRect(Form1->Handle(), &frame);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(frame.left, (screenWidth - (frame.right - frame.left)) / 2);
  EXPECT_EQ(frame.top, (screenHeight - (frame.bottom - frame.top)) / 2);
  EXPECT_EQ(GetFocus(), Form1->Button1->Handle());

  const HWND dialog = Form1->Handle();
  EXPECT_EQ(GetNextDlgTabItem(dialog, Form1->Button1->Handle(), FALSE), Form1->Memo1->Handle());
  EXPECT_EQ(GetNextDlgTabItem(dialog, Form1->Memo1->Handle(), FALSE), Form1->Edit1->Handle());
  EXPECT_EQ(GetNextDlgTabItem(dialog, Form1->Edit1->Handle(), FALSE), Form1->Button1->Handle());
}

TEST_F(Form1Window, SendToBackPutsTheHiddenWindowBottomMostAndLeavesTheActiveWindowAlone) {
  StartUp();
  const HWND other = CreateWindowExW(0, L"STATIC", L"another program's window",
                                     WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 100,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  Settle();
  ASSERT_EQ(GetForegroundWindow(), other);

  Form1->SendToBack();
  Settle();
  EXPECT_EQ(GetWindow(Form1->Handle(), GW_HWNDNEXT), nullptr) << "not at the bottom";
  EXPECT_EQ(GetForegroundWindow(), other);
  EXPECT_EQ(GetActiveWindow(), other);
  EXPECT_FALSE(Form1->Visible());
  EXPECT_NE(GetFocus(), Form1->Button1->Handle());
  DestroyWindow(other);
}

TEST_F(Form1Window, ResizingMovesOnlyThePathBoxEdgeAndTheMemo) {
  StartUp();
  ShowAndSettle();
  RECT frame{};
  GetWindowRect(Form1->Handle(), &frame);
  SetWindowPos(Form1->Handle(), nullptr, 0, 0, frame.right - frame.left + 200,
               frame.bottom - frame.top + 100, SWP_NOMOVE | SWP_NOZORDER);
  Settle();
  const RECT client = ClientRect(Form1->Handle());
  ASSERT_EQ(client.right, 698);
  ASSERT_EQ(client.bottom, 262);
  ExpectBounds(Form1->Button1, {8, 4, 75, 25});
  ExpectBounds(Form1->Edit1, {95, 5, 698 - 103, 25});
  ExpectBounds(Form1->Memo1, {0, 36, 698, 262 - 36});
}

TEST_F(Form1Window, Edit1ChangeRunsOnlyForAChangeAndFillsTheEmptyBoxWithTheHint) {
  StartUp();
  int calls = 0;
  const auto original = Form1->Edit1->OnChange;
  Form1->Edit1->OnChange = [&](forms::TObject* ASender) {
    ++calls;
    original(ASender);
  };
  Form1->Edit1->SetText(kHint);
  EXPECT_EQ(calls, 0) << "the same text is no change";
  Form1->Edit1->SetText(u"C:\\a.dll");
  EXPECT_EQ(calls, 1);
  Form1->Edit1->SetText(u"");
  EXPECT_EQ(calls, 3) << "emptying runs it, and its own hint runs it once more";
  EXPECT_EQ(Form1->Edit1->Text(), kHint);
  EXPECT_EQ(Form1->FFileFullPath, u"") << "the hint never becomes the path";
}

TEST_F(Form1Window, DisplayShowsThePathAndTheReportWithCaretsAtTheEnd) {
  TempDir dir;
  const String path =
      dir.Write(u"x64 image.dll", MakeImage({.Machine = kMachineAmd64, .Magic = kMagicPe32Plus}));
  StartUp(u"\"" + path + u"\"");
  EXPECT_EQ(Form1->FFileFullPath, path);
  EXPECT_EQ(Form1->Edit1->Text(), path);
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : AMD64 (x64)\r\n");
  EXPECT_EQ(Selection(Form1->Edit1->Handle()), Caret(path.size()));
  EXPECT_EQ(Selection(Form1->Memo1->Handle()), Caret(Form1->Memo1->Text().size()));

  // The same path again: the box keeps its text, the memo is refilled.
  Form1->Memo1->Lines.Add(u"stale");
  Form1->Button1Click(nullptr);
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : AMD64 (x64)\r\n");
}

TEST_F(Form1Window, EveryDisplayLetsGoOfItsFile) {
  TempDir dir;
  StartUp();
  ShowAndSettle();
  const auto image = MakeImage({});
  for (int i = 0; i < 200; ++i) {
    Form1->FFileFullPath = dir.Write(u"shown" + rtl::FromUtf8(std::to_string(i)) + u".dll", image);
    Form1->Button1Click(nullptr);
    ASSERT_EQ(Form1->Memo1->Text(), u"32 bit : Intel 386 (x86)\r\n");
    ASSERT_TRUE(OpensWithNoSharing(Form1->FFileFullPath)) << "display " << i << " holds its file";
  }
}

TEST_F(Form1Window, DisplayWithNoPathShowsTheHintAndNoTarget) {
  StartUp();
  Form1->Button1Click(nullptr);
  EXPECT_EQ(Form1->Edit1->Text(), kHint);
  EXPECT_EQ(Selection(Form1->Edit1->Handle()), Caret(38));
  EXPECT_EQ(Form1->Memo1->Text(), u"対象のファイルが未指定です\r\n");
}

TEST_F(Form1Window, MissingFileGivesNotFound) {
  StartUp(u"C:\\no\\such\\file.dll");
  EXPECT_EQ(Form1->Edit1->Text(), u"C:\\no\\such\\file.dll");
  EXPECT_EQ(Form1->Memo1->Text(), u"ファイルが見つかりません\r\n");
}

TEST_F(Form1Window, OnlyTheFirstArgumentCounts) {
  TempDir dir;
  const String first = dir.Write(u"a.dll", MakeImage({}));
  StartUp(first + u" " + dir.Child(u"b.dll"));
  EXPECT_EQ(Form1->Edit1->Text(), first);
  EXPECT_EQ(Form1->Memo1->Text(), u"32 bit : Intel 386 (x86)\r\n");
}

TEST_F(Form1Window, UnopenableArgumentShowsTheErrorBoxThenThePathAndAnEmptyMemo) {
  TempDir dir;
  const String path = dir.Child(u"held.dll");
  UnopenableFile held(path);
  std::vector<MessageBoxSeen> seen;
  {
    MessageBoxDismisser dismisser;
    StartUp(path);
    seen = dismisser.Finish();
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Caption, FApplication->Title());
  EXPECT_EQ(seen[0].Text.rfind(u"ファイル " + path + u" は開けません。 ", 0), 0u)
      << rtl::ToUtf8(seen[0].Text);
  EXPECT_EQ(Form1->Edit1->Text(), path);
  EXPECT_EQ(Form1->Memo1->Text(), u"");
  EXPECT_EQ(FApplication->MainForm(), Form1) << "start-up went on after the box";
}

// --- drops ---------------------------------------------------------------

class Form1Drop : public Form1Fixture {
 protected:
  TempDir FDir;
  const String FImage = FDir.Write(u"image.dll", MakeImage({.Machine = kMachineArm64,
                                                            .Magic = kMagicPe32Plus}));
};

TEST_F(Form1Drop, OneFileIsDisplayed) {
  StartUp();
  ShowAndSettle();
  Drop({FImage});
  EXPECT_EQ(Form1->FFileFullPath, FImage);
  EXPECT_EQ(Form1->Edit1->Text(), FImage);
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : ARM64\r\n");
}

TEST_F(Form1Drop, TwoFilesClearTheWindowAndKeepThePath) {
  StartUp(FImage);
  ShowAndSettle();
  Drop({FImage, FImage});
  EXPECT_EQ(Form1->FFileFullPath, FImage);
  EXPECT_EQ(Form1->Edit1->Text(), kHint);
  EXPECT_EQ(Form1->Memo1->Text(), u"");
}

TEST_F(Form1Drop, AFolderIsNotFound) {
  StartUp();
  ShowAndSettle();
  Drop({FDir.Path().u16string()});
  EXPECT_EQ(Form1->Edit1->Text(), FDir.Path().u16string());
  EXPECT_EQ(Form1->Memo1->Text(), u"ファイルが見つかりません\r\n");
}

TEST_F(Form1Drop, APathLongerThanMaxPathArrivesWholeAndGetsItsVerdict) {
  String path = FDir.Path().u16string();
  while (path.size() < 300) {
    path += u"\\" + String(50, u'x');
    ASSERT_TRUE(CreateDirectoryW(rtl::WidePtr(u"\\\\?\\" + path), nullptr));
  }
  path += u"\\deep.dll";
  ASSERT_TRUE(CopyFileW(rtl::WidePtr(u"\\\\?\\" + FImage), rtl::WidePtr(u"\\\\?\\" + path), TRUE));
  StartUp();
  ShowAndSettle();
  Drop({path});
  EXPECT_EQ(Form1->FFileFullPath, path);
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : ARM64\r\n");
}

TEST_F(Form1Drop, AnUnopenableFileShowsTheErrorBoxAndLeavesThePathAndAnEmptyMemo) {
  const String held = FDir.Child(u"held.dll");
  UnopenableFile holder(held);
  StartUp();
  ShowAndSettle();
  MessageBoxDismisser dismisser;
  Drop({held});
  for (int i = 0; i < 100 && dismisser.Seen().empty(); ++i) Settle();
  ASSERT_EQ(dismisser.Finish().size(), 1u);
  EXPECT_EQ(Form1->Edit1->Text(), held);
  EXPECT_EQ(Form1->Memo1->Text(), u"");
  // The loop goes on: the next drop is handled as usual.
  Drop({FImage});
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : ARM64\r\n");
}

TEST_F(Form1Drop, OtherMessagesPassUntouched) {
  StartUp(FImage);
  ShowAndSettle();
  PostMessageW(Form1->Edit1->Handle(), WM_NULL, 0, 0);
  Settle();
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : ARM64\r\n");
  EXPECT_EQ(Form1->Edit1->Text(), FImage);
}

// --- the file dialog -----------------------------------------------------

// What a showing of the dialog offered.
struct DialogSeen {
  String Folder;
  String FileName;
  std::vector<String> Filters;
  int Selected = -1;
  bool ReadOnlyBoxShown = true;
  bool Resizable = false;
};

constexpr int kFilterCombo = 0x470;  // cmb1
constexpr int kFileNameBox = 0x47c;  // cmb13

class Form1Dialog : public Form1Fixture {
 protected:
  // Clicks Button1; while the dialog shows, records it, then either confirms
  // AConfirm (with filter entry ASelect, 0-based, when not -1) or cancels.
  DialogSeen Click(const String& AConfirm = u"", int ASelect = -1) {
    DialogSeen seen;
    std::thread driver([&] {
      const HWND dialog = WaitForWindow([](HWND AWnd) {
        return ProcessOf(AWnd) == GetCurrentProcessId() && ClassNameOf(AWnd) == u"#32770" &&
               IsWindowVisible(AWnd) && GetDlgItem(AWnd, kFilterCombo);
      });
      if (!dialog) return;
      wchar_t folder[MAX_PATH] = {};
      SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
      seen.Folder = rtl::FromWide(folder);
      seen.FileName = WindowText(GetDlgItem(dialog, kFileNameBox));
      const HWND filters = GetDlgItem(dialog, kFilterCombo);
      const int count = static_cast<int>(SendMessageW(filters, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendMessageW(filters, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        seen.Filters.push_back(rtl::FromWide(text));
      }
      seen.Selected = static_cast<int>(SendMessageW(filters, CB_GETCURSEL, 0, 0));
      seen.ReadOnlyBoxShown = IsWindowVisible(GetDlgItem(dialog, 0x410 /* chx1 */));
      seen.Resizable = (GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME) != 0;
      if (AConfirm.empty()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      if (ASelect >= 0) {
        SendMessageW(filters, CB_SETCURSEL, ASelect, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kFilterCombo, CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(filters));
      }
      SendMessageW(dialog, CDM_SETCONTROLTEXT, kFileNameBox,
                   reinterpret_cast<LPARAM>(rtl::WidePtr(AConfirm)));
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    SendMessageW(Form1->Button1->Handle(), BM_CLICK, 0, 0);
    driver.join();
    Settle();
    return seen;
  }

  TempDir FDir;
  const String FImage = FDir.Write(u"chosen.dll", MakeImage({.Machine = kMachineAmd64,
                                                             .Magic = kMagicPe32Plus}));
};

TEST_F(Form1Dialog, OffersTheFourEntriesInTheProgramsFolderAndCancelChangesNothing) {
  StartUp();
  ShowAndSettle();
  const DialogSeen first = Click();
  EXPECT_EQ(first.Folder, rtl::ExtractFileDir(FApplication->ExeName()));
  EXPECT_EQ(first.Filters, (std::vector<String>{u"ファイル", u"EXE ファイル", u"DLL ファイル",
                                                 u"パッケージ"}));
  EXPECT_EQ(first.Selected, 0);
  EXPECT_EQ(first.FileName, u"");
  EXPECT_FALSE(first.ReadOnlyBoxShown);
  EXPECT_TRUE(first.Resizable);
  EXPECT_EQ(Form1->FFileFullPath, u"");
  EXPECT_EQ(Form1->Edit1->Text(), kHint);
  EXPECT_EQ(Form1->Memo1->Text(), u"");

  const DialogSeen again = Click();
  EXPECT_EQ(again.Folder, first.Folder);
}

TEST_F(Form1Dialog, AConfirmedFileIsDisplayedAndRememberedWithItsEntry) {
  StartUp();
  ShowAndSettle();
  Click(FImage, 2);
  EXPECT_EQ(Form1->FFileFullPath, FImage);
  EXPECT_EQ(Form1->Edit1->Text(), FImage);
  EXPECT_EQ(Form1->Memo1->Text(), u"64 bit : AMD64 (x64)\r\n");

  // The dialog is handed the full path and shows the file in its folder.
  EXPECT_EQ(Form1->OpenDialog1->FileName, FImage);
  const DialogSeen next = Click();
  EXPECT_EQ(next.Folder, FDir.Path().u16string());
  EXPECT_EQ(next.FileName, u"chosen.dll");
  EXPECT_EQ(next.Selected, 2);
  EXPECT_EQ(Form1->FFileFullPath, FImage) << "cancel keeps the path";
}

TEST_F(Form1Dialog, ADropDoesNotMoveTheRememberedFolder) {
  StartUp();
  ShowAndSettle();
  Drop({FImage});
  ASSERT_EQ(Form1->FFileFullPath, FImage);
  EXPECT_EQ(Click().Folder, rtl::ExtractFileDir(FApplication->ExeName()));
}

TEST_F(Form1Dialog, AConfirmedNameThatNamesNothingIsNotFound) {
  StartUp();
  ShowAndSettle();
  const String missing = FDir.Child(u"missing.dll");
  Click(missing);
  EXPECT_EQ(Form1->FFileFullPath, missing);
  EXPECT_EQ(Form1->Memo1->Text(), u"ファイルが見つかりません\r\n");
  EXPECT_EQ(Click().Folder, FDir.Path().u16string());
}

}  // namespace
