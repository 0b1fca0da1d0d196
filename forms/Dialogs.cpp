#include "forms/Dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace forms {

bool TOpenDialog::Execute(HWND AOwner) {
  String filter = Filter;
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  filter.append(2, u'\0');
  const String initialDir = InitialDir;

  // Room for the longest path the system knows.
  std::vector<wchar_t> file(32768, L'\0');
  std::copy_n(FileName.begin(), std::min(FileName.size(), file.size() - 1), file.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = AOwner;
  ofn.lpstrFilter = rtl::WidePtr(filter);
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initialDir.empty() ? nullptr : rtl::WidePtr(initialDir);
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return false;
  FileName = rtl::FromWide(file.data());
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

}  // namespace forms
