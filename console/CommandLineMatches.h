#pragma once

#include "rtl/String.h"

namespace console {

// True when AText, the screen text above the cursor, ends with the argument
// ACmdLine, or with it and one more code unit (a closing quotation mark),
// case ignored. Only code units 0x0000 to 0x0020 are trimmed from AText. A
// text shorter than the argument cannot end with it, and an empty argument
// matches nothing.
bool CommandLineMatches(rtl::StringView AText, rtl::StringView ACmdLine);

}  // namespace console
