#include "rtl/Paths.h"

namespace rtl {

String ExtractFileDir(StringView APath) {
  const auto last = APath.find_last_of(u"\\:");
  if (last == StringView::npos) return String();
  const bool cutBefore = APath[last] == u'\\' && last > 0 && APath[last - 1] != u'\\' &&
                         APath[last - 1] != u':';
  return String(APath.substr(0, cutBefore ? last : last + 1));
}

String ExtendedLengthPath(StringView AFullPath) {
  if (AFullPath.starts_with(u"\\\\?\\") || AFullPath.starts_with(u"\\\\.\\")) {
    return String(AFullPath);
  }
  if (AFullPath.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + String(AFullPath.substr(2));
  return u"\\\\?\\" + String(AFullPath);
}

}  // namespace rtl
