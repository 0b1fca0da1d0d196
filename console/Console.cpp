#include "console/Console.h"

#include <algorithm>
#include <vector>

#include "console/CommandLineMatches.h"
#include "rtl/Exceptions.h"

namespace console {
namespace {

// Attached from a successful attach until the object goes, whatever way
// the routine is left.
class ConsoleAttachment {
 public:
  ConsoleAttachment(TConsoleApi& AConsole, HWND AWnd) : FConsole(AConsole) {
    const DWORD processId = FConsole.WindowProcessId(AWnd);
    FAttached = processId != 0 && FConsole.AttachConsole(processId);
  }
  ~ConsoleAttachment() {
    if (FAttached) FConsole.FreeConsole();
  }
  ConsoleAttachment(const ConsoleAttachment&) = delete;
  ConsoleAttachment& operator=(const ConsoleAttachment&) = delete;
  explicit operator bool() const { return FAttached; }

 private:
  TConsoleApi& FConsole;
  bool FAttached;
};

// The Enter key, down and then down again with its previous state set, as a
// console window takes a key stroke.
constexpr LPARAM kEnterFirst = 0x001C0001;
constexpr LPARAM kEnterRepeat = static_cast<LPARAM>(0xC01C0001u);

// Writes the text under the command; false when the console told nothing of
// its cursor, and so nothing was written.
bool WriteUnderCommand(TConsoleApi& AConsole, rtl::StringView AText) {
  const HANDLE output = AConsole.GetStdOutput();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!AConsole.GetScreenBufferInfo(output, info)) return false;
  const SHORT x0 = info.dwCursorPosition.X;
  const SHORT y0 = info.dwCursorPosition.Y;
  // Two line breaks with a step back between them leave the cursor at the
  // start of the cursor's row, or of a fresh last row when the first break
  // scrolled the buffer.
  AConsole.WriteLineBreak();
  AConsole.SetCursorPosition(output, COORD{0, static_cast<SHORT>(y0 - 1)});
  AConsole.WriteLineBreak();
  AConsole.FillOutputCharacter(output, u' ', static_cast<DWORD>(static_cast<std::int32_t>(x0)),
                               COORD{0, y0});
  rtl::String text = u"    ";
  text.append(AText);
  AConsole.WriteText(output, text);
  return true;
}

}  // namespace

ReadWindow ReadWindowFor(SHORT ABufferWidth, SHORT ACursorRow) {
  const std::int32_t rows = std::min<std::int32_t>(ACursorRow, 10);
  return {rows, static_cast<std::int32_t>(ABufferWidth) * rows,
          COORD{0, static_cast<SHORT>(ACursorRow - rows)}};
}

bool ConsoleTypedCommand(TConsoleApi& AConsole, rtl::StringView ACmdLine, HWND ACmdWnd) {
  return rtl::RaisingOutOfMemory([&] {
    const ConsoleAttachment attachment(AConsole, ACmdWnd);
    if (!attachment) return false;
    const HANDLE output = AConsole.GetStdOutput();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    rtl::String text;
    // A failed query counts as a failed read: the text stays empty.
    if (AConsole.GetScreenBufferInfo(output, info)) {
      const ReadWindow window = ReadWindowFor(info.dwSize.X, info.dwCursorPosition.Y);
      if (window.Cells > 0) {
        std::vector<char16_t> cells(static_cast<std::size_t>(window.Cells));
        DWORD read = 0;
        if (AConsole.ReadOutputCharacters(output, cells.data(), static_cast<DWORD>(window.Cells),
                                          window.Start, read)) {
          const auto end = cells.begin() + std::min<std::size_t>(read, cells.size());
          text.assign(cells.begin(), std::find(cells.begin(), end, u'\0'));
        }
      }
    }
    return CommandLineMatches(text, ACmdLine);
  });
}

void WriteConsoleReport(TConsoleApi& AConsole, rtl::StringView AText, HWND ACmdWnd) {
  rtl::RaisingOutOfMemory([&] {
    {
      const ConsoleAttachment attachment(AConsole, ACmdWnd);
      if (!attachment || !WriteUnderCommand(AConsole, AText)) return;
    }
    AConsole.SetForegroundWindow(ACmdWnd);
    AConsole.PostWindowMessage(ACmdWnd, WM_KEYDOWN, VK_RETURN, kEnterFirst);
    AConsole.PostWindowMessage(ACmdWnd, WM_KEYDOWN, VK_RETURN, kEnterRepeat);
  });
}

}  // namespace console
