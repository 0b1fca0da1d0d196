/*
 * Runs the main window, which reports on one file at a time. A path arrives from the command line,
 * the file dialog or a drop, is stored in FFileFullPath, and is shown by Button1Click, which fills
 * the memo from probe::ProbeFile. A null Sender means the path is already set, so the dialog is
 * skipped. When a console typed the command, FormCreate sends the memo text there and closes the
 * program with its window hidden.
 */
#include "ui/Unit1.h"

#include <shellapi.h>

#include "console/Console.h"
#include "probe/Probe.h"
#include "rtl/CommandLine.h"
#include "rtl/Owner.h"
#include "rtl/Paths.h"
#include "rtl/Wow64.h"
#include "ui/Unit1Form.h"

TForm1* Form1 = nullptr;

namespace {

using forms::String;

constexpr forms::StringView SCaption = u"32 bit 64 bit 判定";
constexpr forms::StringView SButtonCaption = u"ファイル";
constexpr forms::StringView SDropHint = u"Drag and drop here ( can't edit here )";
constexpr forms::StringView SFilter =
    u"ファイル|*.exe;*.dll;*.bpl|EXE ファイル|*.exe|DLL ファイル|*.dll|パッケージ|*.bpl";

}  // namespace

// Handlers are attached only after the controls exist, since each assignment goes through the
// pointers set above it. OpenDialog1 and ApplicationEvents1 merely point at objects the form owns.
void TForm1::Construct() {
  CreateWindowFrom(unit1::kForm1, L"TForm1");
  // Created in tab order.
  Button1 = AddButton(unit1::kButton1);
  Memo1 = AddMemo(unit1::kMemo1);
  Edit1 = AddEdit(unit1::kEdit1);
  OpenDialog1 = &FOpenDialog;
  FApplicationEvents = std::make_unique<forms::TApplicationEvents>();
  ApplicationEvents1 = FApplicationEvents.get();

  Button1->OnClick = [this](forms::TObject* Sender) { Button1Click(Sender); };
  Edit1->OnChange = [this](forms::TObject* Sender) { Edit1Change(Sender); };
  ApplicationEvents1->OnMessage = [this](MSG& Msg, bool& Handled) {
    ApplicationEvents1Message(Msg, Handled);
  };
  OnCreate = [this](forms::TObject* Sender) { FormCreate(Sender); };
}

void TForm1::FormCreate(forms::TObject* /*Sender*/) {
  Edit1->SetText(u"");
  Memo1->Lines.Clear();
  Button1->SetCaption(SButtonCaption);
  Edit1->SetReadOnly(true);
  SetCaption(SCaption);
  // WOW64 would redirect a 32-bit process from System32 to SysWOW64, so this must come before the
  // first probe.
  rtl::DisableWow64Redirection();
  DragAcceptFiles(Edit1->Handle(), TRUE);
  // A null title matches any console window, so the one found may be unrelated until
  // CheckCommandLine confirms it.
  const HWND cmdWnd = FindWindowW(L"ConsoleWindowClass", nullptr);
  if (rtl::ParamCount() == 0) return;
  const String argument = rtl::ParamStr(1);
  FFileFullPath = argument;
  if (!cmdWnd || !CheckCommandLine(argument, cmdWnd)) {
    Button1Click(nullptr);
    return;
  }
  // Console mode: the window never shows and the program ends once the
  // report is in the console.
  SendToBack();
  SetForegroundWindow(cmdWnd);
  forms::Application->ShowMainForm = false;
  try {
    RunCommandLine(argument, cmdWnd);
  } catch (...) {
    // Nothing would ever close the hidden window after the error box, so the
    // box is shown here, and the close request below still goes out.
    forms::Application->HandleException();
  }
  // Posted, not sent, so the close is handled from the message queue after this handler returns.
  PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

bool TForm1::CheckCommandLine(const String& ACmdLine, HWND ACmdWnd) {
  return console::ConsoleTypedCommand(console::SystemConsole(), ACmdLine, ACmdWnd);
}

void TForm1::RunCommandLine(const String& AFilePath, HWND ACmdWnd) {
  FFileFullPath = AFilePath;
  Button1Click(nullptr);
  console::WriteConsoleReport(console::SystemConsole(), Memo1->Lines.Text(), ACmdWnd);
}

void TForm1::Button1Click(forms::TObject* Sender) {
  if (Sender) {
    if (InitDir.empty()) InitDir = rtl::ExtractFileDir(forms::Application->ExeName());
    OpenDialog1->InitialDir = InitDir;
    OpenDialog1->Filter = String(SFilter);
    // Cancelling leaves the path, box and memo as they were.
    if (!OpenDialog1->Execute(Handle())) return;
    FFileFullPath = OpenDialog1->FileName;
    InitDir = rtl::ExtractFileDir(FFileFullPath);
  }
  Memo1->Clear();
  Edit1->SetText(FFileFullPath);
  Edit1->SetSelStart(static_cast<int>(Edit1->Text().size()));
  Memo1->Lines.Add(probe::ProbeFile(FFileFullPath));
}

void TForm1::Edit1Change(forms::TObject* /*Sender*/) {
  // The hint is not empty, so a change event raised by setting it stops here.
  if (Edit1->Text().empty()) Edit1->SetText(SDropHint);
}

void TForm1::ApplicationEvents1Message(MSG& Msg, bool& /*Handled*/) {
  if (Msg.message != WM_DROPFILES) return;
  // Released in every case, and before the display.
  rtl::TOwner<HDROP, ::DragFinish> drop(reinterpret_cast<HDROP>(Msg.wParam));
  SetForegroundWindow(Handle());
  Memo1->Lines.Clear();
  Edit1->SetText(u"");
  // Index 0xFFFFFFFF asks for the number of files. With two or more, the box and memo stay cleared
  // and FFileFullPath keeps its earlier value.
  const UINT count = DragQueryFileW(drop.get(), 0xFFFFFFFF, nullptr, 0);
  if (count == 1) {
    // Read the path whole, however long: a cut path would name another file.
    const UINT length = DragQueryFileW(drop.get(), 0, nullptr, 0);
    // The length excludes the terminating null: a 12-character path needs 13 units, and the resize
    // to the copied count drops the extra one.
    String path(length + 1, u'\0');
    const UINT copied =
        DragQueryFileW(drop.get(), 0, reinterpret_cast<wchar_t*>(path.data()), length + 1);
    path.resize(copied);
    FFileFullPath = path;
  }
  drop.reset();
  if (count == 1) Button1Click(nullptr);
}
