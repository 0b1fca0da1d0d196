#pragma once
// Starts the real main window in this process, as the program entry does,
// with a command line of the test's choosing.

#include <gtest/gtest.h>

#include <memory>

#include "forms/Application.h"
#include "rtl/CommandLine.h"
#include "support/WinHarness.h"
#include "ui/Unit1.h"

namespace testing_support {

class Form1Fixture : public ::testing::Test {
 protected:
  // Creates the application and Form1; AArguments follow the program's name.
  void StartUp(const rtl::String& AArguments = u"") {
    rtl::SetCommandLine(u"tarnwick.exe " + AArguments);
    FApplication = std::make_unique<forms::TApplication>();
    FApplication->Initialize();
    FApplication->MainFormOnTaskBar = true;
    FApplication->CreateForm(Form1);
  }
  // Shows the window as Run does and handles what is queued.
  void ShowAndSettle() {
    Form1->Show();
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      FApplication->ProcessMessages();
      Sleep(10);
    }
  }
  // Drops AFiles on the path box as the shell would.
  void Drop(const std::vector<rtl::String>& AFiles) {
    PostMessageW(Form1->Edit1->Handle(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop(AFiles)), 0);
    Settle();
  }
  void TearDown() override {
    FApplication.reset();
    Form1 = nullptr;
  }

  std::unique_ptr<forms::TApplication> FApplication;
};

}  // namespace testing_support
