#pragma once
// The command line of tarnwick-probe, read with CLI11.

#include <optional>
#include <string>
#include <vector>

#include "rtl/String.h"

namespace tool {

using rtl::String;

enum class TFormat { Text, Detail, Json };

struct TOptions {
  std::vector<String> Paths;
  TFormat Format = TFormat::Text;
  bool Recursive = false;
  bool All = false;       // with Recursive: every file found, not only verdicts
  unsigned Jobs = 0;      // threads that probe; 0 before defaults are applied
};

// What the command line asks for: options to run with, or a text to print
// and an exit status (help, version, a mistake in the options).
struct TParsed {
  std::optional<TOptions> Options;
  std::string Text;  // UTF-8
  bool ToError = false;
  int Status = 0;
};

// AArgs: the arguments after the program name, as the bytes of
// rtl::ToSystemPath (on POSIX, exactly what the system gave), which is also
// what CLI11 reads. The paths come back as rtl::FromSystemPath makes them.
TParsed ParseOptions(std::vector<std::string> AArgs);

}  // namespace tool
