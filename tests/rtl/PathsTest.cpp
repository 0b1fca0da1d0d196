#include "rtl/Paths.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtractFileDir, FollowsTheBackslashAndColonRule) {
  const struct {
    const char16_t* Path;
    const char16_t* Folder;
  } cases[] = {
      {u"C:\\Tools\\bin\\a.dll", u"C:\\Tools\\bin"},
      {u"C:\\a.dll", u"C:\\"},
      {u"C:a.dll", u"C:"},
      {u"a.dll", u""},
      {u"", u""},
      {u"\\a.dll", u"\\"},
      {u"\\\\server\\share\\a.dll", u"\\\\server\\share"},
      {u"C:\\Tools\\\\a.dll", u"C:\\Tools\\\\"},
      {u"C:\\Tools\\", u"C:\\Tools"},
      {u"dir/sub/a.dll", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::ExtractFileDir(c.Path), c.Folder) << rtl::ToUtf8(c.Path);
  }
}

TEST(ExtendedLengthPath, PrefixesDriveAndNetworkPaths) {
  EXPECT_EQ(rtl::ExtendedLengthPath(u"C:\\a\\b.dll"), u"\\\\?\\C:\\a\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\server\\share\\b.dll"),
            u"\\\\?\\UNC\\server\\share\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\?\\C:\\b.dll"), u"\\\\?\\C:\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\.\\C:\\b.dll"), u"\\\\.\\C:\\b.dll");
}

}  // namespace
