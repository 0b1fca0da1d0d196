// A form's window class and windows, made for real: what the system refuses
// comes back as rtl::EOSError with the system's code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "forms/Application.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"

namespace {

using rtl::String;

const forms::TFormDescription kForm = {
    .Caption = u"a form",
    .ClientWidth = 200,
    .ClientHeight = 100,
    .Left = 0,
    .Top = 0,
    .Position = forms::TPosition::poDesigned,
    .Sizeable = true,
    .SystemMenuOnly = true,
    .ColorIndex = COLOR_BTNFACE,
    .Font = {u"Tahoma", 11, false, DEFAULT_CHARSET},
};

const forms::TControlDescription kButton = {
    .Name = u"Button",
    .Bounds = {8, 4, 75, 25},
    .Anchors = forms::akLeft | forms::akTop,
    .Align = forms::TAlign::alNone,
    .Font = nullptr,
    .Text = u"Button",
    .TabOrder = 0,
};

// Builds itself by the steps that the test gives.
class TTestForm final : public forms::TForm {
 public:
  static inline std::function<void(TTestForm&)> Steps;
  void Construct() override { Steps(*this); }
  void Window(const wchar_t* AClassName) { CreateWindowFrom(kForm, AClassName); }
  forms::TButton* Button() { return AddButton(kButton); }
};

TEST(FormWindow, ASecondFormOfOneClassIsMadeAndHandledAsTheFirst) {
  TTestForm::Steps = [](TTestForm& AForm) {
    AForm.Window(L"TTestForm");
    AForm.Button()->OnClick = [&](forms::TObject*) { AForm.SetCaption(u"clicked"); };
  };
  forms::TApplication application;
  TTestForm* first = nullptr;
  TTestForm* second = nullptr;
  application.CreateForm(first);
  application.CreateForm(second);
  ASSERT_NE(second->Handle(), nullptr);
  EXPECT_NE(second->Handle(), first->Handle());
  second->Show();
  // Its window procedure is the form's: a click reaches its button.
  const HWND button = GetWindow(second->Handle(), GW_CHILD);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(second->Caption(), u"clicked");
  EXPECT_EQ(first->Caption(), u"a form");
}

LRESULT CALLBACK SomeoneElsesProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  return DefWindowProcW(AWnd, AMsg, AWParam, ALParam);
}

TEST(FormWindow, WhatTheSystemRefusesRaisesWithItsCode) {
  WNDCLASSEXW taken{};
  taken.cbSize = sizeof taken;
  taken.lpfnWndProc = SomeoneElsesProc;
  taken.hInstance = GetModuleHandleW(nullptr);
  taken.lpszClassName = L"TakenByAnotherWindowProcedure";
  ASSERT_NE(RegisterClassExW(&taken), 0);

  const struct {
    const char* Case;
    std::function<void(TTestForm&)> Steps;
    String Operation;
    DWORD Code;
  } cases[] = {
      {"a class name that another window procedure holds",
       [](TTestForm& AForm) { AForm.Window(L"TakenByAnotherWindowProcedure"); },
       u"RegisterClassExW", ERROR_CLASS_ALREADY_EXISTS},
      {"a control before its parent window",
       [](TTestForm& AForm) { AForm.Button(); }, u"CreateWindowExW", ERROR_TLW_WITH_WSCHILD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TTestForm::Steps = c.Steps;
    forms::TApplication application;
    TTestForm* form = nullptr;
    try {
      application.CreateForm(form);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code);
      const String text = rtl::SysErrorMessage(c.Code);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(error.Message(), c.Operation + u": system error " +
                                     rtl::FromUtf8(std::to_string(c.Code)) + u": " + text);
    }
  }
  UnregisterClassW(L"TakenByAnotherWindowProcedure", GetModuleHandleW(nullptr));
}

}  // namespace
