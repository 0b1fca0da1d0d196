#pragma once
// A console screen buffer in memory that behaves as the system's does for
// the operations the console work uses, and records every call.

#include <stdexcept>
#include <string>
#include <vector>

#include "console/Console.h"
#include "rtl/Exceptions.h"

namespace testing_support {

class SimulatedConsole final : public console::TConsoleApi {
 public:
  SimulatedConsole(SHORT AWidth, SHORT AHeight)
      : Width(AWidth), Height(AHeight), FCells(static_cast<std::size_t>(AWidth * AHeight), u' ') {}

  // The text of row AY, trailing blanks kept.
  rtl::String Row(SHORT AY) const {
    return rtl::String(FCells.begin() + AY * Width, FCells.begin() + (AY + 1) * Width);
  }
  void Put(SHORT AX, SHORT AY, rtl::StringView AText) {
    for (std::size_t i = 0; i < AText.size(); ++i) At(static_cast<int>(AX + i), AY) = AText[i];
  }
  // What the calls were, one line each ("attach 42", "write 26", ...).
  std::vector<std::string> Calls;
  const SHORT Width, Height;
  COORD Cursor{0, 0};
  DWORD OwnerProcess = 42;
  bool AttachFails = false;
  bool QueryFails = false;
  bool ReadFails = false;
  bool LineBreakFails = false;
  bool Attached = false;
  std::vector<std::pair<WPARAM, LPARAM>> Keys;

  DWORD WindowProcessId(HWND) override { return OwnerProcess; }
  bool AttachConsole(DWORD AProcessId) override {
    Calls.push_back("attach " + std::to_string(AProcessId));
    Attached = !AttachFails;
    return Attached;
  }
  void FreeConsole() override {
    Calls.push_back("detach");
    Attached = false;
  }
  HANDLE GetStdOutput() override { return reinterpret_cast<HANDLE>(7); }
  bool GetScreenBufferInfo(HANDLE, CONSOLE_SCREEN_BUFFER_INFO& AInfo) override {
    Calls.push_back("query");
    if (QueryFails) return false;
    AInfo.dwSize = COORD{Width, Height};
    AInfo.dwCursorPosition = Cursor;
    return true;
  }
  bool ReadOutputCharacters(HANDLE, char16_t* ABuffer, DWORD ALength, COORD AAt,
                            DWORD& ARead) override {
    Calls.push_back("read " + std::to_string(ALength) + " at " + std::to_string(AAt.X) + "," +
                    std::to_string(AAt.Y));
    ARead = 0;
    if (ReadFails) return false;
    for (std::size_t i = static_cast<std::size_t>(AAt.Y * Width + AAt.X);
         ARead < ALength && i < FCells.size(); ++i) {
      ABuffer[ARead++] = FCells[i];
    }
    return true;
  }
  void WriteLineBreak() override {
    Calls.push_back("line break");
    if (LineBreakFails) throw rtl::EInOutError(u"I/O error 6", 6);
    NewLine();
  }
  void SetCursorPosition(HANDLE, COORD AAt) override {
    Calls.push_back("cursor " + std::to_string(AAt.X) + "," + std::to_string(AAt.Y));
    // Outside the buffer the console refuses, and the cursor stays.
    if (AAt.X >= 0 && AAt.X < Width && AAt.Y >= 0 && AAt.Y < Height) Cursor = AAt;
  }
  void FillOutputCharacter(HANDLE, char16_t AUnit, DWORD ALength, COORD AAt) override {
    Calls.push_back("fill " + std::to_string(ALength) + " at " + std::to_string(AAt.X) + "," +
                    std::to_string(AAt.Y));
    for (std::size_t i = static_cast<std::size_t>(AAt.Y * Width + AAt.X), n = 0;
         n < ALength && i < FCells.size(); ++i, ++n) {
      FCells[i] = AUnit;
    }
  }
  void WriteText(HANDLE, rtl::StringView AText) override {
    Calls.push_back("write " + std::to_string(AText.size()));
    for (char16_t unit : AText) {
      if (unit == u'\r') {
        Cursor.X = 0;
      } else if (unit == u'\n') {
        NewLine();
      } else {
        At(Cursor.X, Cursor.Y) = unit;
        if (++Cursor.X == Width) NewLine();
      }
    }
  }
  void SetForegroundWindow(HWND) override { Calls.push_back("foreground"); }
  void PostWindowMessage(HWND, UINT AMsg, WPARAM AWParam, LPARAM ALParam) override {
    Calls.push_back(AMsg == WM_KEYDOWN ? "keydown" : "message");
    if (AMsg == WM_KEYDOWN) Keys.emplace_back(AWParam, ALParam);
  }

 private:
  char16_t& At(int AX, int AY) { return FCells.at(static_cast<std::size_t>(AY * Width + AX)); }
  // Column 0 of the next row; on the last row the buffer first scrolls up.
  void NewLine() {
    Cursor.X = 0;
    if (Cursor.Y + 1 < Height) {
      ++Cursor.Y;
      return;
    }
    FCells.erase(FCells.begin(), FCells.begin() + Width);
    FCells.insert(FCells.end(), static_cast<std::size_t>(Width), u' ');
  }

  std::vector<char16_t> FCells;
};

}  // namespace testing_support
