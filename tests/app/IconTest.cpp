// The window wears the program's own icon, as the program's resources hold
// it: this test program links the same icon resource as tarnwick.exe.
#include <gtest/gtest.h>

#include <vector>

#include "ui/Form1Fixture.h"

namespace {

using testing_support::Form1Fixture;

// The icon drawn at ASize pixels over a fixed background, as 32-bit pixels.
std::vector<DWORD> Pixels(HICON AIcon, int ASize) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = ASize;
  info.bmiHeader.biHeight = -ASize;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, ASize, ASize};
  const HBRUSH background = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, background);
  DrawIconEx(dc, 0, 0, AIcon, ASize, ASize, 0, nullptr, DI_NORMAL);
  GdiFlush();
  const auto* first = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(first, first + ASize * ASize);
  SelectObject(dc, old);
  DeleteObject(background);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

int WidthOf(HICON AIcon) {
  ICONINFO info{};
  if (!GetIconInfo(AIcon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

class ProgramIcon : public Form1Fixture {};

TEST_F(ProgramIcon, IsTheWindowsLargeAndSmallIconAtTheSystemsSizes) {
  StartUp();
  const HWND window = Form1->Handle();
  struct Case {
    WPARAM Which;
    int ClassIndex;
    int Size;
  };
  const Case cases[] = {
      {ICON_BIG, GCLP_HICON, GetSystemMetrics(SM_CXICON)},
      {ICON_SMALL, GCLP_HICONSM, GetSystemMetrics(SM_CXSMICON)},
  };
  const HICON stock = LoadIconW(nullptr, IDI_APPLICATION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, c.Which, 0));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(WidthOf(icon), c.Size);
    const auto ours = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, c.Size, c.Size, 0));
    ASSERT_NE(ours, nullptr) << "this test program carries no icon";
    EXPECT_TRUE(Pixels(icon, c.Size) == Pixels(ours, c.Size)) << "not the program's icon";
    EXPECT_TRUE(Pixels(icon, c.Size) != Pixels(stock, c.Size)) << "the stock application icon";
    const auto classIcon = reinterpret_cast<HICON>(GetClassLongPtrW(window, c.ClassIndex));
    ASSERT_NE(classIcon, nullptr);
    EXPECT_TRUE(Pixels(classIcon, c.Size) == Pixels(ours, c.Size)) << "class icon";
    DestroyIcon(ours);
  }
}

}  // namespace
