#pragma once
// Standard output and standard error of the tool: output is buffered and
// written when the printer is about to wait, or when the buffer is full, so
// that a long run costs a few large writes; the progress line lives on
// standard error and is cleared before anything else is written to the same
// terminal.

#include <string>

#include "rtl/String.h"

namespace tool {

using rtl::String;
using rtl::StringView;

class TOutput {
 public:
  TOutput();
  ~TOutput();
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Text: a POSIX path's escaped bytes go out as the bytes they stand for.
  void Write(StringView AText);
  // Text that is already UTF-8 (JSON).
  void WriteUtf8(std::string_view AText);
  // A line on standard error, at once (output written so far goes first).
  void Error(StringView ALine);
  void Flush();

  bool OutputIsTerminal() const { return FOutIsTerminal; }
  bool ErrorIsTerminal() const { return FErrorIsTerminal; }
  // Replaces the progress line (only when standard error is a terminal).
  void Progress(StringView ALine);
  void ClearProgress();

 private:
  void WriteError(StringView AText);
  std::string FBuffer;  // bytes for a pipe or a file
#ifdef _WIN32
  String FConsoleBuffer;  // UTF-16 for a console
  void* FOut;
  void* FErr;
  bool FOutIsConsole;
#endif
  bool FOutIsTerminal;
  bool FErrorIsTerminal;
  std::size_t FProgressWidth = 0;  // 0: no progress line shown
};

}  // namespace tool
