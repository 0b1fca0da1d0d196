#pragma once
// The process's command-line arguments, split by the run-time library's rules:
//   - before each token, codes 1 to 32 are skipped, and so is any pair of
//     adjacent double quotes standing there (the skipping then starts again);
//   - a token runs on while the codes are above 32; a double quote opens a
//     stretch that runs to the next double quote or the end of the line, the
//     quotes dropped and everything between them kept, blanks included;
//   - there is no escape character: a backslash is ordinary, also before a quote;
//   - token 0 is the program; the arguments are the tokens after it, up to
//     the first empty one.

#include <vector>

#include "rtl/String.h"

namespace rtl {

// Every token of ACommandLine, token 0 included, up to the first empty one.
std::vector<String> SplitCommandLine(StringView ACommandLine);

// The number of arguments of the process's command line.
int ParamCount();
// Argument AIndex (0 is the program itself); empty when there is none.
String ParamStr(int AIndex);

// Replaces the command line that ParamCount and ParamStr read (by default the
// process's own), so that start-up can be driven in-process.
void SetCommandLine(String ACommandLine);

}  // namespace rtl
