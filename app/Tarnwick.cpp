// The program entry.
#include <windows.h>

#include "forms/Application.h"
#include "ui/Unit1.h"

int Tarnwick() {
  forms::TApplication application;
  forms::Application->Initialize();
  forms::Application->MainFormOnTaskBar = true;
  forms::Application->CreateForm(Form1);
  forms::Application->Run();
  return 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Tarnwick(); }
