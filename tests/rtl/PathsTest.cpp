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

TEST(ExtractFileName, TakesWhatFollowsTheSystemsLastSeparator) {
  const struct {
    const char16_t* Path;
    const char16_t* Name;
  } cases[] = {
      {u"a.dll", u"a.dll"},
      {u"", u""},
      {u"dir/sub/a.dll", u"a.dll"},
      {u"dir/", u""},
#ifdef _WIN32
      {u"C:\\Tools\\a.dll", u"a.dll"},
      {u"C:\\Tools/a.dll", u"a.dll"},
      {u"C:a.dll", u"a.dll"},
      {u"\\\\server\\share\\*.dll", u"*.dll"},
#else
      // A backslash and a colon are ordinary characters of a POSIX name.
      {u"dir/C:\\a.dll", u"C:\\a.dll"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::ExtractFileName(c.Path), c.Name) << rtl::ToUtf8(c.Path);
    EXPECT_EQ(rtl::FileNameStart(c.Path), std::u16string_view(c.Path).size() -
                                             std::u16string_view(c.Name).size());
  }
}

TEST(FolderOf, GivesAFolderToOpenEvenForARootOrABareName) {
  const struct {
    const char16_t* Path;
    const char16_t* Folder;
  } cases[] = {
      {u"a.dll", u"."},
      {u"dir/sub/a.dll", u"dir/sub"},
      {u"/a.dll", u"/"},
#ifdef _WIN32
      {u"C:\\Tools\\a.dll", u"C:\\Tools"},
      {u"C:\\a.dll", u"C:\\"},
      {u"C:/a.dll", u"C:/"},
      {u"C:a.dll", u"C:"},
      {u"\\\\server\\share\\a.dll", u"\\\\server\\share"},
#else
      {u"dir/C:/a.dll", u"dir/C:"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::FolderOf(c.Path), c.Folder) << rtl::ToUtf8(c.Path);
}

TEST(JoinPath, PutsOneSeparatorBetweenFolderAndName) {
  const rtl::String separator(1, rtl::kPathSeparator);
  EXPECT_EQ(rtl::JoinPath(u"dir", u"a.dll"), u"dir" + separator + u"a.dll");
  EXPECT_EQ(rtl::JoinPath(u"dir/", u"a.dll"), u"dir/a.dll");
  EXPECT_EQ(rtl::JoinPath(u"", u"a.dll"), u"a.dll");
}

TEST(ExtendedLengthPath, PrefixesDriveAndNetworkPaths) {
  EXPECT_EQ(rtl::ExtendedLengthPath(u"C:\\a\\b.dll"), u"\\\\?\\C:\\a\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\server\\share\\b.dll"),
            u"\\\\?\\UNC\\server\\share\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\?\\C:\\b.dll"), u"\\\\?\\C:\\b.dll");
  EXPECT_EQ(rtl::ExtendedLengthPath(u"\\\\.\\C:\\b.dll"), u"\\\\.\\C:\\b.dll");
}

}  // namespace
