#include "rtl/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Tokens = std::vector<rtl::String>;

TEST(SplitCommandLine, FollowsTheRunTimeRules) {
  const struct {
    const char16_t* Line;
    Tokens Expected;
  } cases[] = {
      {u"tarnwick.exe", {u"tarnwick.exe"}},
      {u"tarnwick.exe a.dll", {u"tarnwick.exe", u"a.dll"}},
      {u"\"C:\\Program Files\\t.exe\" \"C:\\My Files\\a.dll\" b.dll",
       {u"C:\\Program Files\\t.exe", u"C:\\My Files\\a.dll", u"b.dll"}},
      {u"t.exe C:\\My Files\\a.dll", {u"t.exe", u"C:\\My", u"Files\\a.dll"}},
      {u"t.exe \"\"", {u"t.exe"}},
      {u"t.exe \"\" \"\"  a.dll", {u"t.exe", u"a.dll"}},
      {u"t.exe \"\"a.dll", {u"t.exe", u"a.dll"}},
      {u"t.exe a\"b c\"d e", {u"t.exe", u"ab cd", u"e"}},
      {u"t.exe \"C:\\dir\\\" next", {u"t.exe", u"C:\\dir\\", u"next"}},
      {u"t.exe \"unterminated path", {u"t.exe", u"unterminated path"}},
      {u"t.exe\t\x01\x1F a.dll \r\n", {u"t.exe", u"a.dll"}},
      {u"t.exe 判定\u3000データ.dll", {u"t.exe", u"判定\u3000データ.dll"}},
      {u"   t.exe    x", {u"t.exe", u"x"}},
      {u"", {u""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::SplitCommandLine(c.Line), c.Expected) << rtl::ToUtf8(c.Line);
  }
}

TEST(SplitCommandLine, EndsAtTheFirstNul) {
  const rtl::String line(u"t.exe a\0b c", 11);
  EXPECT_EQ(rtl::SplitCommandLine(line), (Tokens{u"t.exe", u"a"}));
}

TEST(ParamStr, ReadsTheCommandLineInForce) {
  rtl::SetCommandLine(u"t.exe \"a b.dll\" c.dll");
  EXPECT_EQ(rtl::ParamCount(), 2);
  EXPECT_EQ(rtl::ParamStr(0), u"t.exe");
  EXPECT_EQ(rtl::ParamStr(1), u"a b.dll");
  EXPECT_EQ(rtl::ParamStr(3), u"");
  rtl::SetCommandLine(u"t.exe \"\"");
  EXPECT_EQ(rtl::ParamCount(), 0);
  EXPECT_EQ(rtl::ParamStr(1), u"");
}

}  // namespace
