// tarnwick.exe as users get it, but on a system that will not create the
// windows of one class, the program's form (TForm1) unless the environment
// variable TARNWICK_REFUSED_WINDOW_CLASS names another. A computer-based
// training hook of the program's own thread, installed before the program
// entry runs, answers the creation of such a window with a refusal, as a
// system short of desktop heap or a security product does: CreateWindowExW
// fails and returns null, and sets no last error.
//
// And a system whose calls leave errors behind, as Wine's failed look-ups
// of modules do: the last error is ERROR_MOD_NOT_FOUND when the program
// entry runs, and again after every message that a window of the thread
// handles. So the error of some earlier call stands whenever a window is
// created; a box that gave it as the refusal's reason would be wrong.
#include <windows.h>

namespace {

wchar_t gRefusedClass[256] = L"TForm1";

LRESULT CALLBACK RefuseWindows(int ACode, WPARAM AWParam, LPARAM ALParam) {
  if (ACode == HCBT_CREATEWND) {
    wchar_t name[256] = {};
    GetClassNameW(reinterpret_cast<HWND>(AWParam), name, 256);
    if (lstrcmpiW(name, gRefusedClass) == 0) return 1;
  }
  return CallNextHookEx(nullptr, ACode, AWParam, ALParam);
}

constexpr DWORD kLeftBehind = ERROR_MOD_NOT_FOUND;

// Runs when a window of the thread has handled a sent message.
LRESULT CALLBACK LeaveAnError(int ACode, WPARAM AWParam, LPARAM ALParam) {
  const LRESULT result = CallNextHookEx(nullptr, ACode, AWParam, ALParam);
  SetLastError(kLeftBehind);
  return result;
}

bool InstallRefusal() {
  wchar_t named[256] = {};
  const DWORD length = GetEnvironmentVariableW(L"TARNWICK_REFUSED_WINDOW_CLASS", named, 256);
  if (length > 0 && length < 256) lstrcpyW(gRefusedClass, named);
  const DWORD thread = GetCurrentThreadId();
  const bool installed = SetWindowsHookExW(WH_CBT, RefuseWindows, nullptr, thread) != nullptr &&
                         SetWindowsHookExW(WH_CALLWNDPROCRET, LeaveAnError, nullptr, thread) != nullptr;
  SetLastError(kLeftBehind);
  return installed;
}

[[maybe_unused]] const bool kRefusing = InstallRefusal();

}  // namespace
