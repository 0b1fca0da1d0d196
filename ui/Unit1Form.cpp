// The form description of TForm1, as data.
#include "ui/Unit1Form.h"

namespace unit1 {

using namespace forms;

// The client size fits the control bounds below, so change them together. The caption is a
// placeholder that FormCreate replaces.
const TFormDescription kForm1 = {
    .Caption = u"Form1",
    .ClientWidth = 498,
    .ClientHeight = 162,
    .Left = 390,
    .Top = 186,
    .Position = TPosition::poMainFormCenter,
    .Sizeable = true,
    .SystemMenuOnly = true,
    .ColorIndex = COLOR_BTNFACE,
    .Font = {u"Tahoma", 11, false, DEFAULT_CHARSET},
};

namespace {
// kMemo1 and kEdit1 keep the addresses of these fonts, so they need static lifetime.
const TFontSpec kMemoFont = {u"Courier New", 24, true, ANSI_CHARSET};
const TFontSpec kEditFont = {u"Courier New", 15, false, ANSI_CHARSET};
}  // namespace

const TControlDescription kButton1 = {
    .Name = u"Button1",
    .Bounds = {8, 4, 75, 25},
    .Anchors = akLeft | akTop,
    .Align = TAlign::alNone,
    .Font = nullptr,
    .Text = u"Button1",
    .TabOrder = 0,
};

// Bounds are left, top, width and height: 36 + 126 reaches the client height of 162.
const TControlDescription kMemo1 = {
    .Name = u"Memo1",
    .Bounds = {0, 36, 498, 126},
    .Anchors = akLeft | akTop | akRight | akBottom,
    .Align = TAlign::alBottom,
    .Font = &kMemoFont,
    .Text = u"Memo1",
    .TabOrder = 1,
    .ScrollBars = TScrollStyle::ssBoth,
    .WordWrap = true,
};

// 95 + 395 ends at 490, leaving the same 8 units at the right as Button1 has at the left.
const TControlDescription kEdit1 = {
    .Name = u"Edit1",
    .Bounds = {95, 5, 395, 25},
    .Anchors = akLeft | akTop | akRight,
    .Align = TAlign::alNone,
    .Font = &kEditFont,
    .Text = u"Edit1",
    .TabOrder = 2,
};

}  // namespace unit1
