#pragma once
// The console work of console mode: deciding whether a console typed the
// command that started the program, and writing the report into it.

#include <windows.h>

#include "rtl/String.h"

namespace console {

// The console operations that the check and the report use, in one place so
// that a simulated console can stand in for the system's.
class TConsoleApi {
 public:
  virtual ~TConsoleApi() = default;
  // The process that owns AWnd; 0 when there is none (the window is gone).
  virtual DWORD WindowProcessId(HWND AWnd) = 0;
  virtual bool AttachConsole(DWORD AProcessId) = 0;
  virtual void FreeConsole() = 0;
  virtual HANDLE GetStdOutput() = 0;
  virtual bool GetScreenBufferInfo(HANDLE AOutput, CONSOLE_SCREEN_BUFFER_INFO& AInfo) = 0;
  virtual bool ReadOutputCharacters(HANDLE AOutput, char16_t* ABuffer, DWORD ALength, COORD AAt,
                                    DWORD& ARead) = 0;
  // A line break through the standard-output text stream; raises
  // rtl::EInOutError when it cannot be written.
  virtual void WriteLineBreak() = 0;
  virtual void SetCursorPosition(HANDLE AOutput, COORD AAt) = 0;
  virtual void FillOutputCharacter(HANDLE AOutput, char16_t AUnit, DWORD ALength, COORD AAt) = 0;
  virtual void WriteText(HANDLE AOutput, rtl::StringView AText) = 0;
  virtual void SetForegroundWindow(HWND AWnd) = 0;
  virtual void PostWindowMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) = 0;
};

// The system's console.
TConsoleApi& SystemConsole();

// The block of the screen that the check reads: the R rows right above the
// cursor (R at most 10), whole, top to bottom.
struct ReadWindow {
  std::int32_t Rows;
  std::int32_t Cells;  // buffer width x Rows
  COORD Start;
};
ReadWindow ReadWindowFor(SHORT ABufferWidth, SHORT ACursorRow);

// Whether the console of ACmdWnd's process shows, right above its cursor,
// the command that ended with ACmdLine. A failed allocation raises
// rtl::EOutOfMemory, once the console is let go.
bool ConsoleTypedCommand(TConsoleApi& AConsole, rtl::StringView ACmdLine, HWND ACmdWnd);

// Writes "    " + AText under the command in the console of ACmdWnd's
// process, then brings that console forward and posts Enter to it. A failed
// allocation raises rtl::EOutOfMemory, once the console is let go.
void WriteConsoleReport(TConsoleApi& AConsole, rtl::StringView AText, HWND ACmdWnd);

}  // namespace console
