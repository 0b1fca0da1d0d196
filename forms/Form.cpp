#include "forms/Form.h"

#include <algorithm>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"

namespace forms {

namespace {

// Control identifiers start above the dialog commands (IDOK = 1 up to
// IDCONTINUE = 11), so that a command such as IDOK never passes for a
// control's own.
constexpr INT_PTR kFirstControlId = 1000;

[[noreturn]] void RaiseOSError(StringView AOperation, DWORD AError) {
  throw rtl::EOSError(
      rtl::Format(u"%s: %s", {AOperation, rtl::OSErrorMessage(u"system error", AError)}), AError);
}

// CreateWindowExW, checked. A refusal need not set a last error (a CBT
// hook's does not): cleared first, it then reads as code 0, not as the
// error that an earlier call left behind.
HWND NewWindow(DWORD AExStyle, const wchar_t* AClass, const String& AText, DWORD AStyle,
               const TBounds& ABounds, HWND AParent, HMENU AMenu, void* AParam) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  SetLastError(0);
  const HWND window =
      CreateWindowExW(AExStyle, AClass, rtl::WidePtr(AText), AStyle, ABounds.Left, ABounds.Top,
                      ABounds.Width, ABounds.Height, AParent, AMenu, instance, AParam);
  if (!window) RaiseOSError(u"CreateWindowExW", GetLastError());
  return window;
}

// The program's own icon at ASize pixels, or the system's application icon
// for a program that carries none (a test program, say).
HICON ApplicationIcon(HINSTANCE AInstance, int ASize) {
  const auto icon = static_cast<HICON>(
      LoadImageW(AInstance, L"MAINICON", IMAGE_ICON, ASize, ASize, LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

TForm::~TForm() {
  if (FHandle) {
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
}

void TForm::SetCaption(StringView ACaption) {
  const String caption(ACaption);
  SetWindowTextW(FHandle, rtl::WidePtr(caption));
}

String TForm::Caption() const { return WindowText(FHandle); }

void TForm::SendToBack() {
  // Without SWP_NOACTIVATE the call activates the window, and activating
  // lifts it to the top of the Z order instead: a hidden window would take
  // the foreground and spend its first activation unseen.
  SetWindowPos(FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::Show() {
  if (!FShownOnce && FPosition == TPosition::poMainFormCenter) {
    RECT r{};
    GetWindowRect(FHandle, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    SetWindowPos(FHandle, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  FShownOnce = true;
  ShowWindow(FHandle, SW_SHOWNORMAL);
  UpdateWindow(FHandle);
}

HFONT TForm::MakeFont(const TFontSpec& ASpec) {
  // A negative height asks for the character height, leading excluded.
  FFonts.emplace_back(CreateFontW(-ASpec.Height, 0, 0, 0, ASpec.Bold ? FW_BOLD : FW_NORMAL, FALSE,
                                  FALSE, FALSE, ASpec.CharSet, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                  reinterpret_cast<const wchar_t*>(ASpec.Name)));
  return FFonts.back().get();
}

void TForm::CreateWindowFrom(const TFormDescription& ADescription, const wchar_t* AClassName) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TForm::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ApplicationIcon(instance, GetSystemMetrics(SM_CXICON));
  windowClass.hIconSm = ApplicationIcon(instance, GetSystemMetrics(SM_CXSMICON));
  windowClass.hbrBackground =
      reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(ADescription.ColorIndex + 1));
  windowClass.lpszClassName = AClassName;
  SetLastError(0);
  if (!RegisterClassExW(&windowClass)) {
    const DWORD error = GetLastError();
    // Every form of the class after the first finds it registered; a class
    // of that name with another window procedure is no form's, and its
    // windows would never reach this object.
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof registered;
    if (error != ERROR_CLASS_ALREADY_EXISTS ||
        !GetClassInfoExW(instance, AClassName, &registered) ||
        registered.lpfnWndProc != &TForm::WindowProc) {
      RaiseOSError(u"RegisterClassExW", error);
    }
  }

  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (ADescription.Sizeable) style |= WS_THICKFRAME;
  if (!ADescription.SystemMenuOnly) style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  const DWORD exStyle = FOnTaskBar ? WS_EX_APPWINDOW : 0;
  RECT frame{0, 0, ADescription.ClientWidth, ADescription.ClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);

  FPosition = ADescription.Position;
  FHandle = NewWindow(exStyle, AClassName, ADescription.Caption, style,
                      {ADescription.Left, ADescription.Top, frame.right - frame.left,
                       frame.bottom - frame.top},
                      nullptr, nullptr, this);
  // The taskbar and Alt+Tab ask the window, not its class.
  SendMessageW(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(windowClass.hIcon));
  SendMessageW(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(windowClass.hIconSm));
  FFont = MakeFont(ADescription.Font);
}

template <typename Control>
Control* TForm::AddControl(const TControlDescription& ADescription, const wchar_t* AClass,
                           DWORD AStyle, DWORD AExStyle) {
  auto control = std::make_unique<Control>();
  control->FDesign = ADescription.Bounds;
  control->FAnchors = ADescription.Anchors;
  control->FTabOrder = ADescription.TabOrder;
  RECT client{};
  GetClientRect(FHandle, &client);
  control->FDesignClientWidth = client.right;
  control->FDesignClientHeight = client.bottom;
  if (ADescription.Align == TAlign::alBottom) control->FAnchors |= akLeft | akRight | akBottom;
  control->FHandle = NewWindow(
      AExStyle, AClass, ADescription.Text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | AStyle,
      ADescription.Bounds, FHandle,
      reinterpret_cast<HMENU>(kFirstControlId + static_cast<INT_PTR>(FControls.size())), nullptr);
  control->FFont = ADescription.Font ? MakeFont(*ADescription.Font) : FFont;
  SendMessageW(control->FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(control->FFont), FALSE);
  // Tab order is the Z order of the children.
  HWND after = HWND_TOP;
  for (const auto& other : FControls) {
    if (other->FTabOrder < ADescription.TabOrder) after = other->FHandle;
  }
  SetWindowPos(control->FHandle, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Control* result = control.get();
  FControls.push_back(std::move(control));
  return result;
}

TButton* TForm::AddButton(const TControlDescription& ADescription) {
  return AddControl<TButton>(ADescription, L"BUTTON", BS_PUSHBUTTON, 0);
}

TEdit* TForm::AddEdit(const TControlDescription& ADescription) {
  return AddControl<TEdit>(ADescription, L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
}

TMemo* TForm::AddMemo(const TControlDescription& ADescription) {
  DWORD style = ES_LEFT | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
  if (ADescription.ScrollBars == TScrollStyle::ssBoth) style |= WS_HSCROLL | WS_VSCROLL;
  // A horizontal scroll bar turns wrapping off whatever this says: the edit
  // control scrolls a long line instead.
  if (!ADescription.WordWrap) style |= ES_AUTOHSCROLL;
  return AddControl<TMemo>(ADescription, L"EDIT", style, WS_EX_CLIENTEDGE);
}

void TForm::Layout() {
  RECT client{};
  GetClientRect(FHandle, &client);
  for (const auto& control : FControls) control->ApplyAnchors(client.right, client.bottom);
}

TWinControl* TForm::ControlOf(HWND AWnd) const {
  for (const auto& control : FControls) {
    if (control->FHandle == AWnd) return control.get();
  }
  return nullptr;
}

void TForm::FocusControl(TWinControl* AControl) {
  SetFocus(AControl->FHandle);
  FocusChanged();
}

void TForm::FocusFirstControl() {
  TWinControl* first = nullptr;
  for (const auto& control : FControls) {
    if (!first || control->FTabOrder < first->FTabOrder) first = control.get();
  }
  if (first) FocusControl(first);
}

void TForm::SelectNext(const TWinControl* ACurrent, bool AForward) {
  std::vector<TWinControl*> order;
  for (const auto& control : FControls) {
    const HWND handle = control->FHandle;
    if (IsWindowVisible(handle) && IsWindowEnabled(handle) &&
        (GetWindowLongW(handle, GWL_STYLE) & WS_TABSTOP)) {
      order.push_back(control.get());
    }
  }
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->FTabOrder < b->FTabOrder; });
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  const auto at = std::find(order.begin(), order.end(), ACurrent) - order.begin();
  const auto next =
      at == count ? (AForward ? 0 : count - 1) : (at + (AForward ? 1 : count - 1)) % count;
  TWinControl* target = order[static_cast<std::size_t>(next)];
  // The user is on the keyboard now: show where the focus is.
  SendMessageW(FHandle, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  target->EnteredByKeyboard();
  FocusControl(target);
}

bool TForm::DialogKey(const MSG& AMsg) {
  if (AMsg.message != WM_KEYDOWN && AMsg.message != WM_CHAR) return false;
  TWinControl* control = ControlOf(AMsg.hwnd);
  if (!control) return false;
  const WPARAM key = AMsg.wParam;
  if (AMsg.message == WM_CHAR) {
    // The characters of the keys that the form takes never reach a control,
    // not even when they come without their key.
    switch (key) {
      case L'\t':
        return !(control->WantedKeys(VK_TAB) & DLGC_WANTTAB);
      case L'\r':
        return !(control->WantedKeys(VK_RETURN) & DLGC_WANTALLKEYS);
      case 0x1B:
        return true;
    }
    return false;
  }
  const UINT wanted = control->WantedKeys(key);
  switch (key) {
    case VK_TAB:
      if (wanted & DLGC_WANTTAB) return false;
      // Ctrl+Tab belongs to tabbed pages, which this form has none of.
      if (GetKeyState(VK_CONTROL) >= 0) SelectNext(control, GetKeyState(VK_SHIFT) >= 0);
      return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      if (wanted & DLGC_WANTARROWS) return false;
      SelectNext(control, key == VK_RIGHT || key == VK_DOWN);
      return true;
    case VK_RETURN:
    case VK_EXECUTE:
      if (wanted & DLGC_WANTALLKEYS) return false;
      control->EnterPressed();
      return true;
    case VK_ESCAPE:
    case VK_CANCEL:
      return true;
  }
  return false;
}

void TForm::FocusChanged() {
  if (!FHandle) return;
  const HWND focus = GetFocus();
  for (const auto& control : FControls) control->FocusMoved(focus);
}

LRESULT CALLBACK TForm::WindowProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  if (AMsg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(ALParam);
    SetWindowLongPtrW(AWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<TForm*>(create->lpCreateParams)->FHandle = AWnd;
  }
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(AWnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(AWnd, AMsg, AWParam, ALParam);
  // No C++ exception may unwind through the system's frames.
  try {
    return form->HandleMessage(AMsg, AWParam, ALParam);
  } catch (...) {
    if (form->FHandleException) form->FHandleException();
    return 0;
  }
}

LRESULT TForm::HandleMessage(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  switch (AMsg) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:
      // The focus goes to the first control in tab order at the first
      // activation, and back to where it was at every later one.
      if (LOWORD(AWParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(FHandle, focus)) FLastFocus = focus;
      } else if (!FActivatedOnce) {
        FActivatedOnce = true;
        FocusFirstControl();
        return 0;
      } else if (TWinControl* last = ControlOf(FLastFocus)) {
        FocusControl(last);
        return 0;
      }
      break;
    case WM_COMMAND:
      if (TWinControl* control = ControlOf(reinterpret_cast<HWND>(ALParam));
          control && control->CommandNotified(HIWORD(AWParam))) {
        return 0;
      }
      break;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      if (TWinControl* control = ControlOf(reinterpret_cast<HWND>(ALParam))) {
        if (const HBRUSH brush = control->ColorsAsked(AMsg, reinterpret_cast<HDC>(AWParam))) {
          return reinterpret_cast<LRESULT>(brush);
        }
      }
      break;
    case WM_DESTROY:
      if (FEndsRun) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND handle = FHandle;
      SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
      FHandle = nullptr;
      return DefWindowProcW(handle, AMsg, AWParam, ALParam);
    }
  }
  return DefWindowProcW(FHandle, AMsg, AWParam, ALParam);
}

}  // namespace forms
