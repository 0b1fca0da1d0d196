#pragma once
// --deps' part of the tool's help.

#include <string>

namespace deps {

// The paragraph of the help's footer on --deps: its forms and its exit
// status. UTF-8, each line ended.
std::string HelpParagraph();

// For --deps --help: the names that count as the system's off Windows,
// wrapped as the footer is.
std::string SystemDllsText();

}  // namespace deps
