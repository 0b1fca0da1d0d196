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

namespace {

// Names as a Linux folder can hold them: valid UTF-8, and bytes that are not.
TEST(SystemPath, RoundTripsEveryByteStringExactly) {
  const std::string names[] = {
      "plain.dll", "\xE5\x88\xA4\xE5\xAE\x9A.exe", "caf\xE9.dll", "\xFF\xFE",
      "\xE3\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F\x98\x80\x80z", "a\x80" "b\xC3\xA9",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(rtl::ToSystemPath(rtl::FromSystemPath(name)), name) << name;
  }
  // Every single byte and every pair of bytes.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string name{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(rtl::ToSystemPath(rtl::FromSystemPath(name)), name) << a << " " << b;
    }
  }
}

TEST(SystemPath, KeepsEachMalformedByteAsALoneSurrogate) {
  EXPECT_EQ(rtl::FromSystemPath("caf\xE9.dll"), u"caf\xDCE9.dll");
  EXPECT_EQ(rtl::FromSystemPath("\xE3\x80" "a"), u"\xDCE3\xDC80" "a");
  EXPECT_EQ(rtl::FromSystemPath("\xE5\x88\xA4"), u"判");
  // Shown as text elsewhere, such a byte is a replacement character.
  EXPECT_EQ(rtl::ToUtf8(rtl::FromSystemPath("caf\xE9")), "caf\xEF\xBF\xBD");
  // A lone surrogate that no byte stands for has no byte to go back to.
  EXPECT_EQ(rtl::ToSystemPath(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(SystemPath, TellsNamesThatAreNotUtf8) {
  EXPECT_FALSE(rtl::HasEscapedBytes(rtl::FromSystemPath("\xF0\x9F\x98\x80\xE5\x88\xA4.dll")));
  EXPECT_TRUE(rtl::HasEscapedBytes(rtl::FromSystemPath("x/\xFF")));
  EXPECT_FALSE(rtl::HasEscapedBytes(u"\xD800\xDC80")) << "a surrogate pair is a character";
}

}  // namespace
