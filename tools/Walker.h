#pragma once
// The walker: what a folder holds, in the order the tool lists it. The
// run-time layer reads the folder (one folder open at a time, at any
// depth); the walker orders what it found and makes the paths.

#include <vector>

#include "rtl/FileSystem.h"
#include "rtl/String.h"

namespace tool {

using rtl::String;
using rtl::StringView;

struct TFolderEntry {
  String Path;  // the folder's path joined with the entry's name
  bool IsFolder = false;
};

// What a walk leaves out, and what it wants to know of each folder.
struct TWalkRules {
  std::vector<String> Excludes;  // patterns (MatchesPattern) of names to skip
  bool FollowLinks = false;      // links to folders are walked
  bool WithIdentity = false;     // TListing::Identity is wanted
};

struct TListing {
  // Regular files, links that do not lead to a folder (the probe tells what
  // they lead to), and folders; never a link to a folder unless followed,
  // never a FIFO, a socket or a device; nothing whose name an exclude
  // pattern matches. Ordered by name, a folder's name counting as if it
  // ended in the separator, so that a walk lists paths in the byte order of
  // `find | LC_ALL=C sort` (on Windows: the order of the UTF-16 code units).
  std::vector<TFolderEntry> Entries;
  // The system's code when the folder could not be opened or read whole.
  unsigned long Error = 0;
  rtl::TFileIdentity Identity;  // with TWalkRules::WithIdentity
};

TListing ListFolder(const String& AFolder, const TWalkRules& ARules = {});

// True when AName matches APattern as fnmatch(3) matches a name: '*' any
// run of characters, '?' one, '[...]' one of a set ('[!...]' or '[^...]'
// one not in it, with ranges such as 'a-z'), '\' the next character as it
// is; a leading dot is no different. On Windows, where names are not told
// apart by case, ASCII letters match either case.
bool MatchesPattern(StringView APattern, StringView AName);

// True when APath names a folder, links followed: an argument the user named
// is walked even when it is a link.
bool IsFolder(const String& APath);

// The arguments as the program takes them. On Windows, where the shell
// leaves wildcards to the program, an argument with '*' or '?' in its last
// component stands for the entries it matches, sorted (folders only when
// AWithFolders), or for itself when nothing matches. Elsewhere the shell has
// already done this, and the arguments are returned as they are.
std::vector<String> ExpandArguments(std::vector<String> AArgs, bool AWithFolders);

}  // namespace tool
