#pragma once
// The open-file dialog.

#include <windows.h>

#include "forms/Controls.h"

namespace forms {

class TOpenDialog final : public TObject {
 public:
  String InitialDir;
  // Entries as "description|patterns|description|patterns...", patterns of
  // one entry separated by ';'.
  String Filter;
  // The full path of the last confirmed file; the next showing offers it.
  String FileName;
  // 1-based; the entry selected when the last choice was confirmed.
  int FilterIndex = 1;

  // Modal to AOwner. True when the user confirmed a file. One file per
  // choice; resizable; no read-only box; nothing demands that the named
  // file or its folder exist.
  bool Execute(HWND AOwner);
};

}  // namespace forms
