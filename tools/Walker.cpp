#include "tools/Walker.h"

#include <algorithm>

#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

namespace tool {
namespace {

#ifdef _WIN32
char16_t FoldCase(char16_t ACharacter) {
  return ACharacter >= u'A' && ACharacter <= u'Z' ? static_cast<char16_t>(ACharacter - u'A' + u'a')
                                                  : ACharacter;
}
#else
char16_t FoldCase(char16_t ACharacter) { return ACharacter; }
#endif

bool SameCharacter(char16_t A, char16_t B) { return FoldCase(A) == FoldCase(B); }

#ifdef _WIN32
bool HasWildcard(StringView APath) {
  return rtl::ExtractFileName(APath).find_first_of(u"*?") != StringView::npos;
}
#endif

// The one character at APattern[AAt] (a literal, '?', an escape or a set)
// against ACharacter: whether it matches, and where the pattern goes on.
bool MatchesOne(StringView APattern, std::size_t& AAt, char16_t ACharacter) {
  const char16_t first = APattern[AAt];
  if (first == u'?') {
    ++AAt;
    return true;
  }
  if (first == u'[') {
    std::size_t at = AAt + 1;
    const bool negated = at < APattern.size() && (APattern[at] == u'!' || APattern[at] == u'^');
    if (negated) ++at;
    bool hit = false;
    // A ']' first in the set is one of its members.
    for (bool firstMember = true; at < APattern.size() && (APattern[at] != u']' || firstMember);
         firstMember = false) {
      char16_t low = APattern[at++];
      if (low == u'\\' && at < APattern.size()) low = APattern[at++];
      char16_t high = low;
      if (at + 1 < APattern.size() && APattern[at] == u'-' && APattern[at + 1] != u']') {
        high = APattern[at + 1];
        at += 2;
        if (high == u'\\' && at < APattern.size()) high = APattern[at++];
      }
      if (FoldCase(low) <= FoldCase(ACharacter) && FoldCase(ACharacter) <= FoldCase(high)) hit = true;
    }
    // No closing ']': the '[' is a character like any other.
    if (at < APattern.size()) {
      AAt = at + 1;
      return hit != negated;
    }
  }
  std::size_t at = AAt;
  if (first == u'\\' && at + 1 < APattern.size()) ++at;
  AAt = at + 1;
  return SameCharacter(APattern[at], ACharacter);
}

bool IsExcluded(const TWalkRules& ARules, StringView AName) {
  for (const String& pattern : ARules.Excludes) {
    if (MatchesPattern(pattern, AName)) return true;
  }
  return false;
}

}  // namespace

bool MatchesPattern(StringView APattern, StringView AName) {
  // Each '*' at first takes nothing; when the rest fails, the last '*' takes
  // one character more and the rest is tried again from there.
  std::size_t at = 0, name = 0;
  std::size_t starAt = StringView::npos, starName = 0;
  while (name < AName.size()) {
    if (at < APattern.size() && APattern[at] == u'*') {
      starAt = ++at;
      starName = name;
      continue;
    }
    std::size_t next = at;
    if (at < APattern.size() && MatchesOne(APattern, next, AName[name])) {
      at = next;
      ++name;
      continue;
    }
    if (starAt == StringView::npos) return false;
    at = starAt;
    name = ++starName;
  }
  while (at < APattern.size() && APattern[at] == u'*') ++at;
  return at == APattern.size();
}

TListing ListFolder(const String& AFolder, const TWalkRules& ARules) {
  rtl::TFolderItems folder = rtl::ReadFolder(AFolder, {ARules.FollowLinks, ARules.WithIdentity});
  // The order compares a folder's name as if it ended in the separator, in
  // the units the system spells names in.
  for (rtl::TFolderItem& item : folder.Items) {
    if (item.IsFolder) item.Name += static_cast<rtl::TSystemName::value_type>(rtl::kPathSeparator);
  }
  // The items stay where they are and their addresses are sorted: moving a
  // name copies its bytes.
  std::vector<rtl::TFolderItem*> order;
  order.reserve(folder.Items.size());
  for (rtl::TFolderItem& item : folder.Items) order.push_back(&item);
  std::sort(order.begin(), order.end(),
            [](const rtl::TFolderItem* a, const rtl::TFolderItem* b) { return a->Name < b->Name; });
  TListing listing;
  listing.Error = folder.Error;
  listing.Identity = folder.Identity;
  listing.Entries.reserve(folder.Items.size());
  for (rtl::TFolderItem* const sorted : order) {
    rtl::TFolderItem& item = *sorted;
    if (item.IsFolder) item.Name.pop_back();
    // The name is converted straight into its path: a system name has no
    // fewer units than its String.
    String path = rtl::FolderPrefix(AFolder, item.Name.size());
    const std::size_t nameAt = path.size();
    rtl::AppendSystemName(path, item.Name);
    if (IsExcluded(ARules, StringView(path).substr(nameAt))) continue;
    listing.Entries.push_back({std::move(path), item.IsFolder});
  }
  return listing;
}

bool IsFolder(const String& APath) { return rtl::DirectoryExists(APath); }

#ifdef _WIN32

std::vector<String> ExpandArguments(std::vector<String> AArgs, bool AWithFolders) {
  std::vector<String> paths;
  for (String& arg : AArgs) {
    std::vector<String> matches;
    if (HasWildcard(arg)) {
      const StringView folder = StringView(arg).substr(0, rtl::FileNameStart(arg));
      for (const rtl::TFolderItem& match : rtl::FindMatches(arg)) {
        if (!match.IsFolder || AWithFolders) matches.push_back(String(folder) + match.Name);
      }
    }
    if (matches.empty()) {
      paths.push_back(std::move(arg));
    } else {
      std::sort(matches.begin(), matches.end());
      paths.insert(paths.end(), matches.begin(), matches.end());
    }
  }
  return paths;
}

#else

std::vector<String> ExpandArguments(std::vector<String> AArgs, bool) { return AArgs; }

#endif

}  // namespace tool
