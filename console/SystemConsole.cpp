// The console operations of the system.
#include "console/Console.h"
#include "rtl/StdOut.h"

namespace console {
namespace {

class TSystemConsole final : public TConsoleApi {
 public:
  DWORD WindowProcessId(HWND AWnd) override {
    DWORD processId = 0;
    GetWindowThreadProcessId(AWnd, &processId);
    return processId;
  }
  bool AttachConsole(DWORD AProcessId) override { return ::AttachConsole(AProcessId) != 0; }
  void FreeConsole() override { ::FreeConsole(); }
  HANDLE GetStdOutput() override { return GetStdHandle(STD_OUTPUT_HANDLE); }
  bool GetScreenBufferInfo(HANDLE AOutput, CONSOLE_SCREEN_BUFFER_INFO& AInfo) override {
    return GetConsoleScreenBufferInfo(AOutput, &AInfo) != 0;
  }
  bool ReadOutputCharacters(HANDLE AOutput, char16_t* ABuffer, DWORD ALength, COORD AAt,
                            DWORD& ARead) override {
    return ReadConsoleOutputCharacterW(AOutput, reinterpret_cast<wchar_t*>(ABuffer), ALength,
                                       AAt, &ARead) != 0;
  }
  void WriteLineBreak() override { rtl::StdOut().WriteLn(); }
  void SetCursorPosition(HANDLE AOutput, COORD AAt) override {
    SetConsoleCursorPosition(AOutput, AAt);
  }
  void FillOutputCharacter(HANDLE AOutput, char16_t AUnit, DWORD ALength, COORD AAt) override {
    DWORD written = 0;
    FillConsoleOutputCharacterW(AOutput, static_cast<wchar_t>(AUnit), ALength, AAt, &written);
  }
  void WriteText(HANDLE AOutput, rtl::StringView AText) override {
    DWORD written = 0;
    WriteConsoleW(AOutput, AText.data(), static_cast<DWORD>(AText.size()), &written, nullptr);
  }
  void SetForegroundWindow(HWND AWnd) override { ::SetForegroundWindow(AWnd); }
  void PostWindowMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) override {
    PostMessageW(AWnd, AMsg, AWParam, ALParam);
  }
};

}  // namespace

TConsoleApi& SystemConsole() {
  static TSystemConsole console;
  return console;
}

}  // namespace console
