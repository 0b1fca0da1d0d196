#include "rtl/String.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const rtl::String text = u"a\u00e9\u3000判定\U0001F600z";
  EXPECT_EQ(rtl::ToUtf8(text), "a\xC3\xA9\xE3\x80\x80\xE5\x88\xA4\xE5\xAE\x9A\xF0\x9F\x98\x80z");
  EXPECT_EQ(rtl::FromUtf8(rtl::ToUtf8(text)), text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(rtl::FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(rtl::FromUtf8("\xE3\x80"), u"\uFFFD\uFFFD");
  EXPECT_EQ(rtl::FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong form";
  EXPECT_EQ(rtl::FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogate";
  EXPECT_EQ(rtl::ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Format, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(rtl::Format(u"ファイル %s は開けません。 %s ", {u"C:\\a", u"denied"}),
            u"ファイル C:\\a は開けません。 denied ");
  EXPECT_EQ(rtl::Format(u"%s%%s", {u"x"}), u"x%%s");
}

}  // namespace
