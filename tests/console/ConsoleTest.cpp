// The console launch check and the console report against a simulated console.
#include "console/Console.h"

#include <gtest/gtest.h>

#include "console/SimulatedConsole.h"
#include "support/RefusingAllocator.h"

namespace {

using testing_support::RefusedAllocations;
using testing_support::SimulatedConsole;
using rtl::String;
using Calls = std::vector<std::string>;

const HWND kCmdWnd = reinterpret_cast<HWND>(0x1234);

String Padded(String AText, SHORT AWidth) {
  AText.resize(static_cast<std::size_t>(AWidth), u' ');
  return AText;
}

TEST(ReadWindow, CoversUpToTenWholeRowsAboveTheCursor) {
  const struct {
    SHORT Width, CursorRow;
    std::int32_t Rows, Cells;
    SHORT StartRow;
  } cases[] = {
      {80, 0, 0, 0, 0},       {80, 3, 3, 240, 0},     {120, 250, 10, 1200, 240},
      {80, 10, 10, 800, 0},   {80, 12, 10, 800, 2},   {32767, 9999, 10, 327670, 9989},
  };
  for (const auto& c : cases) {
    const auto window = console::ReadWindowFor(c.Width, c.CursorRow);
    EXPECT_EQ(window.Rows, c.Rows);
    EXPECT_EQ(window.Cells, c.Cells);
    EXPECT_EQ(window.Start.X, 0);
    EXPECT_EQ(window.Start.Y, c.StartRow);
  }
}

TEST(ConsoleTypedCommand, FindsTheCommandInTheRowsAboveTheCursor) {
  SimulatedConsole con(80, 300);
  con.Put(0, 10, u"C:\\work>tarnwick \"C:\\My Files\\a.dll\"");
  con.Cursor = {0, 12};  // row 11 blank
  EXPECT_TRUE(console::ConsoleTypedCommand(con, u"c:\\my files\\A.DLL", kCmdWnd));
  EXPECT_EQ(con.Calls, (Calls{"attach 42", "query", "read 800 at 0,2", "detach"}));
}

TEST(ConsoleTypedCommand, ACommandBelowTheWindowOrAnotherCommandDoesNotMatch) {
  SimulatedConsole con(80, 300);
  con.Put(0, 1, u"C:\\work>tarnwick a.dll");
  con.Cursor = {0, 12};
  EXPECT_FALSE(console::ConsoleTypedCommand(con, u"a.dll", kCmdWnd)) << "row 1 is not read";
  con.Put(0, 11, u"C:\\work>dir");
  EXPECT_FALSE(console::ConsoleTypedCommand(con, u"a.dll", kCmdWnd));
}

TEST(ConsoleTypedCommand, ReadsStopAtTheFirstNul) {
  SimulatedConsole con(20, 10);
  con.Put(0, 0, u"tarnwick a.dll");
  con.Put(15, 0, String(1, u'\0'));
  con.Put(0, 1, u"b.dll");
  con.Cursor = {0, 2};
  EXPECT_TRUE(console::ConsoleTypedCommand(con, u"a.dll", kCmdWnd));
}

TEST(ConsoleTypedCommand, NothingReadMeansNo) {
  SimulatedConsole topRow(80, 25);
  topRow.Cursor = {5, 0};
  EXPECT_FALSE(console::ConsoleTypedCommand(topRow, u"a.dll", kCmdWnd));
  EXPECT_EQ(topRow.Calls, (Calls{"attach 42", "query", "detach"})) << "no read of 0 cells";

  SimulatedConsole readFails(80, 25);
  readFails.Put(0, 3, u"tarnwick a.dll");
  readFails.Cursor = {0, 4};
  readFails.ReadFails = true;
  EXPECT_FALSE(console::ConsoleTypedCommand(readFails, u"a.dll", kCmdWnd));
  EXPECT_FALSE(readFails.Attached);

  SimulatedConsole queryFails(80, 25);
  queryFails.QueryFails = true;
  EXPECT_FALSE(console::ConsoleTypedCommand(queryFails, u"a.dll", kCmdWnd));
  EXPECT_EQ(queryFails.Calls, (Calls{"attach 42", "query", "detach"}));
}

TEST(ConsoleTypedCommand, NoAttachMeansNoWithoutDetach) {
  SimulatedConsole refused(80, 25);
  refused.AttachFails = true;
  EXPECT_FALSE(console::ConsoleTypedCommand(refused, u"a.dll", kCmdWnd));
  EXPECT_EQ(refused.Calls, (Calls{"attach 42"}));

  SimulatedConsole gone(80, 25);
  gone.OwnerProcess = 0;  // the window was destroyed
  EXPECT_FALSE(console::ConsoleTypedCommand(gone, u"a.dll", kCmdWnd));
  EXPECT_TRUE(gone.Calls.empty());
}

// Ten rows of a console 2,000 cells wide are 40,000 bytes of text.
TEST(ConsoleTypedCommand, AFailedAllocationRaisesOutOfMemoryOnceDetached) {
  SimulatedConsole con(2000, 30);
  con.Put(0, 19, u"tarnwick a.dll");
  con.Cursor = {0, 20};
  {
    const RefusedAllocations refused(32 * 1024);
    try {
      console::ConsoleTypedCommand(con, u"a.dll", kCmdWnd);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EOutOfMemory& error) {
      EXPECT_EQ(error.Message(), u"Out of memory");
    }
  }
  EXPECT_EQ(con.Calls, (Calls{"attach 42", "query", "detach"}));
  EXPECT_FALSE(con.Attached);
  EXPECT_TRUE(console::ConsoleTypedCommand(con, u"a.dll", kCmdWnd)) << "with the memory back";
}

TEST(WriteConsoleReport, WritesUnderTheCommandThenPostsEnterTwice) {
  SimulatedConsole con(80, 25);
  con.Put(0, 4, u"C:\\work>tarnwick a.dll");
  con.Cursor = {0, 5};
  console::WriteConsoleReport(con, u"64 bit : AMD64 (x64)\r\n", kCmdWnd);
  EXPECT_EQ(con.Calls, (Calls{"attach 42", "query", "line break", "cursor 0,4", "line break",
                              "fill 0 at 0,5", "write 26", "detach", "foreground", "keydown",
                              "keydown"}));
  EXPECT_EQ(con.Row(4), Padded(u"C:\\work>tarnwick a.dll", 80));
  EXPECT_EQ(con.Row(5), Padded(u"    64 bit : AMD64 (x64)", 80));
  EXPECT_EQ(con.Cursor.X, 0);
  EXPECT_EQ(con.Cursor.Y, 6);
  EXPECT_EQ(con.Keys, (std::vector<std::pair<WPARAM, LPARAM>>{
                          {VK_RETURN, 0x001C0001}, {VK_RETURN, static_cast<LPARAM>(0xC01C0001u)}}));
}

TEST(WriteConsoleReport, BlanksTheCellsLeftOfTheStartingCursor) {
  SimulatedConsole con(80, 25);
  con.Put(0, 5, u"C:\\work>tarnwick a.dll  prompt junk");
  con.Cursor = {30, 5};
  console::WriteConsoleReport(con, u"32 bit : Intel 386 (x86)\r\n", kCmdWnd);
  // 4 + 24 units of text over cells 0 to 27; cells 28 and 29 blanked; the
  // rest of the row as it was.
  EXPECT_EQ(con.Row(5), Padded(u"    32 bit : Intel 386 (x86)   junk", 80));
  EXPECT_EQ(con.Calls[5], "fill 30 at 0,5");
}

TEST(WriteConsoleReport, CountsCodeUnitsNotCells) {
  SimulatedConsole con(80, 25);
  con.Cursor = {0, 3};
  console::WriteConsoleReport(con, u"ファイルが見つかりません\r\n", kCmdWnd);
  EXPECT_EQ(con.Calls[6], "write 18");
}

TEST(WriteConsoleReport, OnTheLastRowTheReportGoesUnderTheScrolledCommand) {
  SimulatedConsole con(80, 25);
  con.Put(0, 24, u"C:\\work>tarnwick a.dll");
  con.Cursor = {22, 24};
  console::WriteConsoleReport(con, u"64 bit : ARM64\r\n", kCmdWnd);
  // The report's own line break scrolls once more: command and report move
  // up together, the report still right under the command.
  EXPECT_EQ(con.Row(22), Padded(u"C:\\work>tarnwick a.dll", 80));
  EXPECT_EQ(con.Row(23), Padded(u"    64 bit : ARM64", 80));
  EXPECT_EQ(con.Row(24), Padded(u"", 80));
}

TEST(WriteConsoleReport, OnRowZeroTheRefusedMoveIsIgnored) {
  SimulatedConsole con(80, 25);
  con.Cursor = {0, 0};
  console::WriteConsoleReport(con, u"64 bit : ARM64\r\n", kCmdWnd);
  EXPECT_EQ(con.Calls[3], "cursor 0,-1");
  EXPECT_EQ(con.Calls[5], "fill 0 at 0,0");
  EXPECT_EQ(con.Row(2), Padded(u"    64 bit : ARM64", 80));
  EXPECT_EQ(con.Keys.size(), 2u);
}

TEST(WriteConsoleReport, WithoutAttachOrQueryNothingIsWrittenAndNoKeyPosted) {
  SimulatedConsole refused(80, 25);
  refused.AttachFails = true;
  console::WriteConsoleReport(refused, u"64 bit : ARM64\r\n", kCmdWnd);
  EXPECT_EQ(refused.Calls, (Calls{"attach 42"}));

  SimulatedConsole gone(80, 25);
  gone.OwnerProcess = 0;
  console::WriteConsoleReport(gone, u"64 bit : ARM64\r\n", kCmdWnd);
  EXPECT_TRUE(gone.Calls.empty());

  SimulatedConsole queryFails(80, 25);
  queryFails.QueryFails = true;
  console::WriteConsoleReport(queryFails, u"64 bit : ARM64\r\n", kCmdWnd);
  EXPECT_EQ(queryFails.Calls, (Calls{"attach 42", "query", "detach"}));
}

TEST(WriteConsoleReport, AFailedLineBreakRaisesAfterTheDetach) {
  SimulatedConsole con(80, 25);
  con.Cursor = {0, 5};
  con.LineBreakFails = true;
  EXPECT_THROW(console::WriteConsoleReport(con, u"64 bit : ARM64\r\n", kCmdWnd),
               rtl::EInOutError);
  EXPECT_EQ(con.Calls, (Calls{"attach 42", "query", "line break", "detach"}));
  EXPECT_TRUE(con.Keys.empty());
}

TEST(WriteConsoleReport, AFailedAllocationRaisesOutOfMemoryOnceDetachedAndPostsNoKey) {
  SimulatedConsole con(80, 25);
  con.Cursor = {0, 5};
  const String report(20000, u'x');  // and the four blanks before it: 40,008 bytes
  {
    const RefusedAllocations refused(32 * 1024);
    EXPECT_THROW(console::WriteConsoleReport(con, report, kCmdWnd), rtl::EOutOfMemory);
  }
  EXPECT_EQ(con.Calls, (Calls{"attach 42", "query", "line break", "cursor 0,4", "line break",
                              "fill 0 at 0,5", "detach"}));
  EXPECT_FALSE(con.Attached);
  EXPECT_TRUE(con.Keys.empty());
}

}  // namespace
