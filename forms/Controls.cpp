#include "forms/Controls.h"

#include <algorithm>

namespace forms {

String WindowText(HWND AWnd) {
  const int length = GetWindowTextLengthW(AWnd);
  String text(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = GetWindowTextW(AWnd, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

// --- TWinControl ---------------------------------------------------------

String TWinControl::GetText() const { return WindowText(FHandle); }

UINT TWinControl::WantedKeys(WPARAM AKey) const {
  // Asked without the message: an edit box handed one takes itself for part
  // of a dialog, and Esc in a multi-line box then closes the window.
  return static_cast<UINT>(SendMessageW(FHandle, WM_GETDLGCODE, AKey, 0));
}

TBounds TWinControl::Bounds() const {
  RECT r{};
  GetWindowRect(FHandle, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(FHandle), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TWinControl::SetWindowTextRaw(StringView AText) {
  const String text(AText);
  SetWindowTextW(FHandle, rtl::WidePtr(text));
}

void TWinControl::ApplyAnchors(int AClientWidth, int AClientHeight) {
  TBounds b = FDesign;
  const int rightMargin = FDesignClientWidth - (FDesign.Left + FDesign.Width);
  const int bottomMargin = FDesignClientHeight - (FDesign.Top + FDesign.Height);
  if (FAnchors & akRight) {
    if (FAnchors & akLeft) {
      b.Width = AClientWidth - b.Left - rightMargin;
    } else {
      b.Left = AClientWidth - rightMargin - b.Width;
    }
  }
  if (FAnchors & akBottom) {
    if (FAnchors & akTop) {
      b.Height = AClientHeight - b.Top - bottomMargin;
    } else {
      b.Top = AClientHeight - bottomMargin - b.Height;
    }
  }
  MoveWindow(FHandle, b.Left, b.Top, std::max(b.Width, 0), std::max(b.Height, 0), TRUE);
}

// --- TButton, TEdit, TMemo ----------------------------------------------

bool TButton::CommandNotified(WORD ANotification) {
  if (ANotification != BN_CLICKED) return false;
  Click();
  return true;
}

void TButton::SetDefaultLook(bool ADefault) {
  const bool now = (GetWindowLongW(FHandle, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  if (now != ADefault) {
    SendMessageW(FHandle, BM_SETSTYLE, ADefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

void TEdit::SetText(StringView AText) {
  if (GetText() == AText) return;
  SetWindowTextRaw(AText);
  if (OnChange) OnChange(this);
}

void TEdit::SetReadOnly(bool AReadOnly) { SendMessageW(FHandle, EM_SETREADONLY, AReadOnly, 0); }

bool TEdit::ReadOnly() const { return (GetWindowLongW(FHandle, GWL_STYLE) & ES_READONLY) != 0; }

void TEdit::SetSelStart(int APosition) { SendMessageW(FHandle, EM_SETSEL, APosition, APosition); }

void TEdit::SelectAll() { SendMessageW(FHandle, EM_SETSEL, 0, -1); }

HBRUSH TEdit::ColorsAsked(UINT AMsg, HDC ADC) {
  // A read-only or disabled box asks as if it were static text.
  if (AMsg != WM_CTLCOLORSTATIC) return nullptr;
  SetBkColor(ADC, GetSysColor(COLOR_WINDOW));
  SetTextColor(ADC, GetSysColor(COLOR_WINDOWTEXT));
  return GetSysColorBrush(COLOR_WINDOW);
}

UINT TMemo::WantedKeys(WPARAM AKey) const { return TWinControl::WantedKeys(AKey) & ~DLGC_WANTTAB; }

void TMemoLines::Clear() { SetWindowTextW(FMemo.Handle(), L""); }

void TMemoLines::Add(StringView ALine) {
  const String text = FMemo.GetText();
  String line;
  if (!text.empty() && !text.ends_with(u"\r\n")) line = u"\r\n";
  line.append(ALine).append(u"\r\n");
  const auto end = static_cast<WPARAM>(text.size());
  SendMessageW(FMemo.Handle(), EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(FMemo.Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(rtl::WidePtr(line)));
}

String TMemoLines::Text() const { return FMemo.GetText(); }

}  // namespace forms
