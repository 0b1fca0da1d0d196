#pragma once
// Our stand-in for the GUI class library: a form and the controls of it that
// the program uses, each a thin view of its system window.

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "rtl/String.h"

namespace forms {

using rtl::String;
using rtl::StringView;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
enum class TAlign { alNone, alBottom };
enum class TScrollStyle { ssNone, ssBoth };
enum class TPosition { poDesigned, poMainFormCenter };

// A font as the form description gives it: a character height in pixels
// (the em, without internal leading).
struct TFontSpec {
  const char16_t* Name;
  int Height;
  bool Bold;
  BYTE CharSet;  // DEFAULT_CHARSET, ANSI_CHARSET, ...
};

struct TBounds {
  int Left, Top, Width, Height;
};

class TForm;

// A control with a system window of its own, placed on a form.
class TWinControl : public TObject {
 public:
  HWND Handle() const { return FHandle; }
  TBounds Bounds() const;
  int TabOrder() const { return FTabOrder; }

  String GetText() const;
  // The keys that the control handles itself when AKey comes (DLGC_*);
  // the others are the form's.
  virtual UINT WantedKeys(WPARAM AKey) const;

 protected:
  friend class TForm;
  void SetWindowTextRaw(StringView AText);
  // Keeps the anchored edges at their distances from the parent's edges.
  void ApplyAnchors(int AClientWidth, int AClientHeight);

  HWND FHandle = nullptr;
  HFONT FFont = nullptr;  // owned by the form
  TAnchors FAnchors = akLeft | akTop;
  TBounds FDesign{};          // bounds in the form description
  int FDesignClientWidth = 0;  // the parent's client size in the description
  int FDesignClientHeight = 0;
  int FTabOrder = 0;
};

class TButton final : public TWinControl {
 public:
  void SetCaption(StringView ACaption) { SetWindowTextRaw(ACaption); }
  String Caption() const { return GetText(); }
  // Runs OnClick with the button as sender.
  void Click() {
    if (OnClick) OnClick(this);
  }
  TNotifyEvent OnClick;

 private:
  friend class TForm;
  // The thick frame that tells that Enter clicks the button.
  void SetDefaultLook(bool ADefault);
};

class TEdit final : public TWinControl {
 public:
  // Runs OnChange before it returns when the text changes; the same text
  // changes nothing and runs nothing.
  void SetText(StringView AText);
  String Text() const { return GetText(); }
  void SetReadOnly(bool AReadOnly);
  bool ReadOnly() const;
  // Caret to APosition (UTF-16 units), nothing selected.
  void SetSelStart(int APosition);
  void SelectAll();
  TNotifyEvent OnChange;
};

class TMemo;

class TMemoLines {
 public:
  explicit TMemoLines(TMemo& AMemo) : FMemo(AMemo) {}
  void Clear();
  // Appends one line; the caret ends behind it.
  void Add(StringView ALine);
  String Text() const;

 private:
  TMemo& FMemo;
};

class TMemo final : public TWinControl {
 public:
  TMemoLines Lines{*this};
  void Clear() { Lines.Clear(); }
  String Text() const { return GetText(); }
  // Tab moves on to the next control: the memo takes no Tab characters.
  UINT WantedKeys(WPARAM AKey) const override;
};

// What the form description says of one control.
struct TControlDescription {
  const char16_t* Name;
  TBounds Bounds;
  TAnchors Anchors;
  TAlign Align;
  const TFontSpec* Font;  // null: the form's font
  const char16_t* Text;
  int TabOrder;
  // Memo only.
  TScrollStyle ScrollBars = TScrollStyle::ssNone;
  bool WordWrap = true;
};

struct TFormDescription {
  const char16_t* Caption;
  int ClientWidth, ClientHeight;
  int Left, Top;  // design position
  TPosition Position;
  bool Sizeable;
  bool SystemMenuOnly;  // system menu and close box; no minimise or maximise box
  int ColorIndex;       // a system colour (COLOR_BTNFACE)
  TFontSpec Font;
};

// A top-level window with controls. Derived forms create their controls
// from their description in Construct, then get FormCreate through
// OnCreate.
class TForm : public TObject {
 public:
  TForm() = default;
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  HWND Handle() const { return FHandle; }
  void SetCaption(StringView ACaption);
  String Caption() const;
  // Bottom of the Z order; position and size unchanged.
  void SendToBack();
  // Shows the window, centred on the primary screen at its first showing
  // when its position says so.
  void Show();
  bool Visible() const { return FHandle && IsWindowVisible(FHandle); }
  // The form's font, which controls without a font of their own use.
  HFONT Font() const { return FFont; }

  // Takes the keys of AMsg that its control has no use for: Tab and
  // Shift+Tab move round the tab order, an arrow key moves on from a control
  // without a caret, Enter clicks a focused button. The form has neither a
  // default nor a cancel button, so Enter elsewhere and Esc do nothing. True
  // when the message is used up.
  bool DialogKey(const MSG& AMsg);
  // Gives the focused button, and no other, the default look.
  void FocusChanged();

  // Applies the description: the window, hidden, then its controls.
  virtual void Construct() = 0;
  TNotifyEvent OnCreate;

 protected:
  void CreateWindowFrom(const TFormDescription& ADescription, const wchar_t* AClassName);
  TButton* AddButton(const TControlDescription& ADescription);
  TEdit* AddEdit(const TControlDescription& ADescription);
  TMemo* AddMemo(const TControlDescription& ADescription);

 private:
  static LRESULT CALLBACK WindowProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
  LRESULT HandleMessage(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
  template <typename Control>
  Control* AddControl(const TControlDescription& ADescription, const wchar_t* AClass,
                      DWORD AStyle, DWORD AExStyle);
  HFONT MakeFont(const TFontSpec& ASpec);
  void Layout();
  TWinControl* ControlOf(HWND AWnd) const;
  void FocusControl(const TWinControl* AControl);
  void FocusFirstControl();
  // Moves the focus from ACurrent to the next control in tab order, or the
  // previous one, round the end.
  void SelectNext(const TWinControl* ACurrent, bool AForward);

  HWND FHandle = nullptr;
  TPosition FPosition = TPosition::poDesigned;
  bool FShownOnce = false;
  bool FActivatedOnce = false;
  HWND FLastFocus = nullptr;
  HFONT FFont = nullptr;
  std::vector<HFONT> FFonts;
  std::vector<std::unique_ptr<TWinControl>> FControls;
};

}  // namespace forms
