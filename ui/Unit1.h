#pragma once
// The main window: the path box, the report memo and the file button.

#include <windows.h>

#include "forms/Application.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"

class TForm1 final : public forms::TForm {
 public:
  forms::TButton* Button1 = nullptr;
  forms::TMemo* Memo1 = nullptr;
  forms::TOpenDialog* OpenDialog1 = nullptr;
  forms::TApplicationEvents* ApplicationEvents1 = nullptr;
  forms::TEdit* Edit1 = nullptr;

 private:
  forms::String InitDir;

 public:
  forms::String FFileFullPath;

  void FormCreate(forms::TObject* Sender);
  // The display routine when Sender is null; a click runs the file dialog first.
  void Button1Click(forms::TObject* Sender);
  void Edit1Change(forms::TObject* Sender);
  void ApplicationEvents1Message(MSG& Msg, bool& Handled);

  // Whether the console of ACmdWnd typed the command that named ACmdLine.
  bool CheckCommandLine(const forms::String& ACmdLine, HWND ACmdWnd);
  // Displays AFilePath and writes its report into the console of ACmdWnd.
  void RunCommandLine(const forms::String& AFilePath, HWND ACmdWnd);

  void Construct() override;

 private:
  // Our own components, which the window owns.
  forms::TOpenDialog FOpenDialog;
  std::unique_ptr<forms::TApplicationEvents> FApplicationEvents;
};

extern TForm1* Form1;
