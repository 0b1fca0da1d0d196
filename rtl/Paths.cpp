#include "rtl/Paths.h"

namespace rtl {

String ExtractFileDir(StringView APath) {
  const auto last = APath.find_last_of(u"\\:");
  if (last == StringView::npos) return String();
  const bool cutBefore = APath[last] == u'\\' && last > 0 && APath[last - 1] != u'\\' &&
                         APath[last - 1] != u':';
  return String(APath.substr(0, cutBefore ? last : last + 1));
}

bool IsPathDelimiter(char16_t AChar) noexcept {
#ifdef _WIN32
  return AChar == u'\\' || AChar == u'/' || AChar == u':';
#else
  return AChar == u'/';
#endif
}

std::size_t FileNameStart(StringView APath) noexcept {
  std::size_t start = APath.size();
  while (start > 0 && !IsPathDelimiter(APath[start - 1])) --start;
  return start;
}

StringView ExtractFileName(StringView APath) noexcept { return APath.substr(FileNameStart(APath)); }

String FolderPrefix(StringView AFolder, std::size_t ANameSize) {
  String path;
  path.reserve(AFolder.size() + 1 + ANameSize);
  path += AFolder;
  if (!path.empty() && !IsPathDelimiter(path.back())) path += kPathSeparator;
  return path;
}

String JoinPath(StringView AFolder, StringView AName) {
  String path = FolderPrefix(AFolder, AName.size());
  path += AName;
  return path;
}

String FolderOf(StringView APath) {
  const std::size_t start = FileNameStart(APath);
  if (start == 0) return u".";
  // A root keeps its separator, and a drive its colon: without them "/" and
  // "C:\" would be empty or name the drive's current folder.
  const bool drives = IsPathDelimiter(u':');
  const bool root = start == 1 || (drives && (APath[start - 1] == u':' || APath[start - 2] == u':'));
  return String(APath.substr(0, root ? start : start - 1));
}

String ExtendedLengthPath(StringView AFullPath) {
  if (AFullPath.starts_with(u"\\\\?\\") || AFullPath.starts_with(u"\\\\.\\")) {
    return String(AFullPath);
  }
  if (AFullPath.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + String(AFullPath.substr(2));
  return u"\\\\?\\" + String(AFullPath);
}

}  // namespace rtl
