#pragma once
// Helpers for tests that look at real windows from the outside: finding
// them, reading them, and dismissing the boxes that a program puts up.

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "rtl/String.h"

namespace testing_support {

// The full path of the program under test, built beside the tests.
rtl::String ProgramPath();
// The full path of tarnwick.exe built with one part of a test's own (an
// allocator, a hook), in the folder AFolder beside the tests.
rtl::String ProgramVariantPath(const rtl::String& AFolder);

// The first top-level window that APredicate accepts, waiting up to
// ATimeoutMs for it to appear; null when none did.
HWND WaitForWindow(const std::function<bool(HWND)>& APredicate, DWORD ATimeoutMs = 10000);

// A window's text, read through WM_GETTEXT (works across processes).
rtl::String WindowText(HWND AWnd);
rtl::String ClassNameOf(HWND AWnd);
DWORD ProcessOf(HWND AWnd);
std::vector<HWND> ChildWindows(HWND AParent);

// One run of tarnwick.exe (or AProgram), started as a user starts it, with
// AArguments after its path; ended at the latest when the object goes.
class ProgramRun {
 public:
  explicit ProgramRun(const rtl::String& AArguments, const rtl::String& AProgram = ProgramPath());
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  DWORD ProcessId() const { return FProcess.dwProcessId; }
  DWORD ThreadId() const { return FProcess.dwThreadId; }

  // The visible main window, waited for; null when it did not show.
  HWND WaitForForm();
  // The push button, the single-line and the multi-line edit box of the form.
  HWND Button() const;
  HWND PathBox() const { return EditBox(false); }
  HWND Memo() const { return EditBox(true); }

  // Closes the window as its close box would; the exit code, or -1 when the
  // process did not end.
  long CloseAndWait();
  // The exit code once the process has ended by itself within ATimeoutMs,
  // or -1.
  long WaitForExit(DWORD ATimeoutMs);
  // True once the program waits for input with none left to handle: what
  // was sent to it before has been taken in.
  bool WaitForIdle(DWORD ATimeoutMs = 5000) const {
    return ::WaitForInputIdle(FProcess.hProcess, ATimeoutMs) == 0;
  }

 private:
  HWND EditBox(bool AMultiLine) const;

  PROCESS_INFORMATION FProcess{};
  HWND FForm = nullptr;
};

// A message box's caption and text.
struct MessageBoxSeen {
  rtl::String Caption;
  rtl::String Text;
};

// Finds a message box of the process AProcessId, waiting up to ATimeoutMs;
// records it and presses its OK button. False when none showed.
bool DismissMessageBox(DWORD AProcessId, DWORD ATimeoutMs, MessageBoxSeen& ASeen);

// Watches, on a thread of its own, for message boxes of the process
// AProcessId, records each and presses its OK button.
class MessageBoxDismisser {
 public:
  explicit MessageBoxDismisser(DWORD AProcessId = GetCurrentProcessId());
  ~MessageBoxDismisser();
  // The boxes seen so far; one being dismissed right now may be missing.
  std::vector<MessageBoxSeen> Seen();
  // Stops watching; every box seen, the last one included.
  std::vector<MessageBoxSeen> Finish();

 private:
  DWORD FProcessId;
  volatile bool FStop = false;
  CRITICAL_SECTION FLock;
  std::vector<MessageBoxSeen> FSeen;
  std::thread FThread;
};

// True when AWnd is a message box (a dialog with a static text and no
// file-dialog controls).
bool IsMessageBox(HWND AWnd);

// Opens APath with no sharing at all and closes it again: possible only when
// nobody, this process included, still holds the file.
bool OpensWithNoSharing(const rtl::String& APath);

// A drop of AFiles as the shell would post it; the receiver releases it.
HDROP MakeDrop(const std::vector<rtl::String>& AFiles);

}  // namespace testing_support
