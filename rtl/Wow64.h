#pragma once
// WOW64 file-system redirection, for a 32-bit build on 64-bit Windows.

namespace rtl {

#ifdef _WIN32
// Turns off WOW64 file-system redirection for the calling thread, for good,
// so that a path in the system folder names the file that the user sees
// there and not its 32-bit counterpart. The switch is looked up at run time:
// a system without it runs the program all the same, and nothing is reported
// when it is absent or fails.
void DisableWow64Redirection();
#else
inline void DisableWow64Redirection() {}
#endif

}  // namespace rtl
