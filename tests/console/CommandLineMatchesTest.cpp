#include "console/CommandLineMatches.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineMatches, DecidesWhetherTheScreenEndsWithTheArgument) {
  const rtl::String blanks(200, u' ');
  const struct {
    rtl::String Text;
    rtl::String Argument;
    bool Expected;
  } cases[] = {
      {u"C:\\work>tool a.dll" + blanks, u"a.dll", true},
      {u"C:\\work>tool \"C:\\My Files\\a.dll\"" + blanks, u"C:\\My Files\\a.dll", true},
      {u"C:\\work>tool a.dll x", u"a.dll", false},
      {u"A.DLL", u"a.dll", true},
      {u"b.dll", u"a.dll", false},
      {u"xa.dll", u"a.dll", true},
      {u"a.dllx", u"a.dll", true},
      {u"a.dllxy", u"a.dll", false},
      {u"C:\\work>tool 判定\u3000データ.dll", u"判定\u3000データ.dll", true},
      {u"C:\\work>tool a.dll\u3000", u"a.dll", true},
      {u"C:\\work>tool a.dll\u3000\u3000", u"a.dll", false},
      {u"C:\\work>tool a.dll\u00A0\u00A0", u"a.dll", false},
      {u"C:\\work>tool a.dll\x7F\x7F", u"a.dll", false},
      {rtl::String(u"\0\x01\x1F tool a.dll \t\r\n\0", 20), u"a.dll", true},
      // An empty argument matches nothing.
      {u"abc", u"", false},
      {u"", u"", false},
      // A text shorter than the argument cannot end with it: the empty text
      // (nothing read, a failed read, the cursor on the top row) included.
      {u"abc", u"abcd", false},
      {u"", u"a.dll", false},
      {u"  \t\n  ", u"a.dll", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console::CommandLineMatches(c.Text, c.Argument), c.Expected)
        << "text '" << rtl::ToUtf8(c.Text) << "', argument '" << rtl::ToUtf8(c.Argument) << "'";
  }
}

}  // namespace
