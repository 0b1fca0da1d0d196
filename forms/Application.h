#pragma once
// The application object: start-up, the message loop and the default
// exception report.

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "forms/Form.h"

namespace forms {

class TApplicationEvents;

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize() {}
  bool MainFormOnTaskBar = false;
  bool ShowMainForm = true;

  // Stores the new form in AReference first, then applies its description,
  // then runs its OnCreate (an exception from it goes to the default report
  // and construction ends normally); the first form becomes the main form.
  template <typename Form>
  void CreateForm(Form*& AReference) {
    auto owned = std::make_unique<Form>();
    Form* form = owned.get();
    FForms.push_back(std::move(owned));
    AReference = form;
    form->FOnTaskBar = MainFormOnTaskBar;
    form->FHandleException = [this] { HandleException(); };
    form->Construct();
    if (form->OnCreate) {
      try {
        form->OnCreate(form);
      } catch (...) {
        HandleException();
      }
    }
    if (!FMainForm) {
      FMainForm = form;
      form->FEndsRun = true;
    }
  }

  // Shows the main form unless ShowMainForm is false, then handles messages
  // until the application is terminated.
  void Run();
  // Handles every message already queued, then returns.
  void ProcessMessages();

  TForm* MainForm() const { return FMainForm; }
  // The full path of the program's own executable file.
  String ExeName() const;
  // The executable's name without folder and extension.
  String Title() const;

  // The default exception report, for use inside a catch block: a modal
  // error box with the exception's message and the title as caption.
  void HandleException();
  void ShowException(const String& AMessage);

 private:
  friend class TApplicationEvents;
  // Takes one message; false when the queue held none.
  bool ProcessMessage(bool AWait);
  void HandleMessage(MSG& AMsg);

  TForm* FMainForm = nullptr;
  std::vector<std::unique_ptr<TForm>> FForms;
  std::vector<TApplicationEvents*> FEvents;
  bool FTerminated = false;
  HWND FFocus = nullptr;  // the focus when the last message was handled
};

// The one application object of the process.
extern TApplication* Application;

// Sees every message that the application's loop takes from the queue,
// before it is dispatched; setting Handled stops the dispatch.
class TApplicationEvents final : public TObject {
 public:
  TApplicationEvents();
  ~TApplicationEvents() override;
  std::function<void(MSG& Msg, bool& Handled)> OnMessage;
};

}  // namespace forms
