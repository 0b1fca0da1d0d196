#include "tools/Walker.h"

#include <algorithm>

#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

namespace tool {
namespace {

#ifdef _WIN32
constexpr char16_t kSeparator = u'\\';
#else
constexpr char16_t kSeparator = u'/';
#endif

// An entry as listed, before sorting: Key is its name as the order compares
// it (a folder's with the separator after it).
template <typename Name>
struct TFound {
  Name Key;
  bool IsFolder;
};

template <typename Name>
TListing Sorted(const String& AFolder, std::vector<TFound<Name>>& AFound, String AError,
                String (*AToString)(const Name&)) {
  std::sort(AFound.begin(), AFound.end(),
            [](const TFound<Name>& a, const TFound<Name>& b) { return a.Key < b.Key; });
  TListing listing;
  listing.Error = std::move(AError);
  listing.Entries.reserve(AFound.size());
  for (TFound<Name>& found : AFound) {
    if (found.IsFolder) found.Key.pop_back();
    listing.Entries.push_back({JoinPath(AFolder, AToString(found.Key)), found.IsFolder});
  }
  return listing;
}

bool IsDotOrDotDot(const auto* AName) {
  return AName[0] == '.' && (AName[1] == 0 || (AName[1] == '.' && AName[2] == 0));
}

#ifdef _WIN32
struct TFind {
  HANDLE Handle;
  ~TFind() {
    if (Handle != INVALID_HANDLE_VALUE) FindClose(Handle);
  }
};

HANDLE FindFirst(const String& APattern, WIN32_FIND_DATAW& AData) {
  return FindFirstFileExW(rtl::WidePtr(rtl::LongPathSafe(APattern)), FindExInfoBasic, &AData,
                          FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

bool IsFolderEntry(const WIN32_FIND_DATAW& AData) {
  return (AData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

String KeyToString(const String& AKey) { return AKey; }

bool HasWildcard(StringView APath) {
  return rtl::ExtractFileName(APath).find_first_of(u"*?") != StringView::npos;
}
#else
String KeyToString(const std::string& AKey) { return rtl::FromSystemPath(AKey); }
#endif

}  // namespace

String JoinPath(StringView AFolder, StringView AName) {
  String path;
  // One allocation per path: a walk makes one for every file it finds.
  path.reserve(AFolder.size() + 1 + AName.size());
  path += AFolder;
  if (!path.empty() && !rtl::IsPathDelimiter(path.back())) path += kSeparator;
  path += AName;
  return path;
}

#ifdef _WIN32

TListing ListFolder(const String& AFolder) {
  std::vector<TFound<String>> found;
  WIN32_FIND_DATAW data;
  TFind find{FindFirst(JoinPath(AFolder, u"*"), data)};
  if (find.Handle == INVALID_HANDLE_VALUE) {
    return Sorted<String>(AFolder, found, rtl::SysErrorMessage(GetLastError()), KeyToString);
  }
  do {
    if (IsDotOrDotDot(data.cFileName)) continue;
    const bool folder = IsFolderEntry(data);
    // A junction or a link to a folder is not followed: no loops.
    if (folder && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    String key = rtl::FromWide(data.cFileName);
    if (folder) key += kSeparator;
    found.push_back({std::move(key), folder});
  } while (FindNextFileW(find.Handle, &data));
  const DWORD error = GetLastError();
  return Sorted<String>(AFolder, found,
                        error == ERROR_NO_MORE_FILES ? String() : rtl::SysErrorMessage(error),
                        KeyToString);
}

bool IsFolder(const String& APath) {
  const DWORD attributes = GetFileAttributesW(rtl::WidePtr(rtl::LongPathSafe(APath)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<String> ExpandArguments(std::vector<String> AArgs, bool AWithFolders) {
  std::vector<String> paths;
  for (String& arg : AArgs) {
    std::vector<String> matches;
    WIN32_FIND_DATAW data;
    if (HasWildcard(arg)) {
      const StringView folder = StringView(arg).substr(0, rtl::FileNameStart(arg));
      TFind find{FindFirst(arg, data)};
      if (find.Handle != INVALID_HANDLE_VALUE) {
        do {
          if (IsDotOrDotDot(data.cFileName) || (IsFolderEntry(data) && !AWithFolders)) continue;
          matches.push_back(String(folder) + rtl::FromWide(data.cFileName));
        } while (FindNextFileW(find.Handle, &data));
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

TListing ListFolder(const String& AFolder) {
  std::vector<TFound<std::string>> found;
  DIR* dir = ::opendir(rtl::ToSystemPath(AFolder).c_str());
  if (dir == nullptr) return Sorted<std::string>(AFolder, found, rtl::SysErrorMessage(errno), KeyToString);
  const int dirFd = ::dirfd(dir);
  String error;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error = rtl::SysErrorMessage(errno);
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    unsigned char type = entry->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN) {
      // Some file systems do not fill in the type: ask for it, links not followed.
      if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode)   ? DT_REG
             : S_ISDIR(info.st_mode) ? DT_DIR
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      // A link is never walked through. One that leads to a file, or nowhere,
      // is probed like a file (the probe tells what it leads to); one that
      // leads to a folder, a FIFO or a device is left alone.
      if (::fstatat(dirFd, entry->d_name, &info, 0) == 0 && !S_ISREG(info.st_mode)) continue;
      type = DT_REG;
    }
    if (type != DT_REG && type != DT_DIR) continue;  // FIFOs, sockets, devices
    std::string key = entry->d_name;
    if (type == DT_DIR) key += '/';
    found.push_back({std::move(key), type == DT_DIR});
  }
  ::closedir(dir);
  return Sorted<std::string>(AFolder, found, std::move(error), KeyToString);
}

bool IsFolder(const String& APath) {
  struct stat info {};
  return ::stat(rtl::ToSystemPath(APath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<String> ExpandArguments(std::vector<String> AArgs, bool) { return AArgs; }

#endif

}  // namespace tool
