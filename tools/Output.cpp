#include "tools/Output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace tool {
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

#ifdef _WIN32
bool IsConsole(HANDLE AHandle) {
  DWORD mode = 0;
  return GetConsoleMode(AHandle, &mode) != 0;
}

void WriteBytes(HANDLE AHandle, std::string_view ABytes) {
  DWORD written = 0;
  WriteFile(AHandle, ABytes.data(), static_cast<DWORD>(ABytes.size()), &written, nullptr);
}

void WriteToConsole(HANDLE AHandle, StringView AText) {
  DWORD written = 0;
  WriteConsoleW(AHandle, AText.data(), static_cast<DWORD>(AText.size()), &written, nullptr);
}
#else
void WriteBytes(int AFd, std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t n = ::write(AFd, ABytes.data(), ABytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: nobody is reading any more
    ABytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
#endif

}  // namespace

#ifdef _WIN32
TOutput::TOutput()
    : FOut(GetStdHandle(STD_OUTPUT_HANDLE)),
      FErr(GetStdHandle(STD_ERROR_HANDLE)),
      FOutIsConsole(IsConsole(FOut)),
      FOutIsTerminal(FOutIsConsole),
      FErrorIsTerminal(IsConsole(FErr)) {}

void TOutput::Write(StringView AText) {
  if (FOutIsConsole) {
    FConsoleBuffer += AText;
    if (FConsoleBuffer.size() >= kBufferLimit) Flush();
  } else {
    // Pipes and files get UTF-8.
    FBuffer += rtl::ToUtf8(AText);
    if (FBuffer.size() >= kBufferLimit) Flush();
  }
}

void TOutput::WriteUtf8(std::string_view AText) {
  if (FOutIsConsole) {
    Write(rtl::FromUtf8(AText));
    return;
  }
  FBuffer += AText;
  if (FBuffer.size() >= kBufferLimit) Flush();
}

void TOutput::Flush() {
  if ((FBuffer.empty() && FConsoleBuffer.empty())) return;
  if (FOutIsTerminal) ClearProgress();
  if (!FConsoleBuffer.empty()) WriteToConsole(FOut, FConsoleBuffer);
  if (!FBuffer.empty()) WriteBytes(FOut, FBuffer);
  FConsoleBuffer.clear();
  FBuffer.clear();
}

void TOutput::WriteError(StringView AText) {
  if (FErrorIsTerminal) {
    WriteToConsole(FErr, AText);
  } else {
    WriteBytes(FErr, rtl::ToUtf8(AText));
  }
}
#else
TOutput::TOutput() : FOutIsTerminal(::isatty(1) == 1), FErrorIsTerminal(::isatty(2) == 1) {}

void TOutput::Write(StringView AText) {
  rtl::AppendSystemPath(FBuffer, AText);
  if (FBuffer.size() >= kBufferLimit) Flush();
}

void TOutput::WriteUtf8(std::string_view AText) {
  FBuffer += AText;
  if (FBuffer.size() >= kBufferLimit) Flush();
}

void TOutput::Flush() {
  if (FBuffer.empty()) return;
  if (FOutIsTerminal) ClearProgress();
  WriteBytes(1, FBuffer);
  FBuffer.clear();
}

void TOutput::WriteError(StringView AText) { WriteBytes(2, rtl::ToSystemPath(AText)); }
#endif

TOutput::~TOutput() {
  ClearProgress();
  Flush();
}

void TOutput::Error(StringView ALine) {
  Flush();
  ClearProgress();
  String line(ALine);
  line += u'\n';
  WriteError(line);
}

void TOutput::Progress(StringView ALine) {
  if (!FErrorIsTerminal) return;
  String line(1, u'\r');
  line += ALine;
  // Blanks over what is left of a longer line before.
  if (ALine.size() < FProgressWidth) line.append(FProgressWidth - ALine.size(), u' ');
  WriteError(line);
  FProgressWidth = ALine.size();
}

void TOutput::ClearProgress() {
  if (FProgressWidth == 0) return;
  String blank(FProgressWidth + 2, u' ');
  blank.front() = blank.back() = u'\r';
  WriteError(blank);
  FProgressWidth = 0;
}

}  // namespace tool
