#pragma once
// Pure path rules, the same on every platform.

#include "rtl/String.h"

namespace rtl {

// The folder part of a path. Separators are '\' and ':' alone. A file in a
// folder gives the folder without its trailing backslash; a file in a drive
// root gives the root with it ("C:\"); "C:name" gives "C:"; a bare name gives
// an empty folder.
String ExtractFileDir(StringView APath);

// The separator that this system writes between a folder and a name.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// True for a character that ends a component of a path as this system reads
// it: on Windows the backslash, the slash it takes in its place and a
// drive's colon; elsewhere the slash alone. (ExtractFileDir keeps the
// window's own rule, the same on every platform.)
bool IsPathDelimiter(char16_t AChar) noexcept;

// Where the last component of APath starts: just past its last separator,
// or 0 when it has none.
std::size_t FileNameStart(StringView APath) noexcept;

// The last component: "b.dll" of "C:\a\b.dll"; empty after a separator.
StringView ExtractFileName(StringView APath) noexcept;

// AFolder and its separator, with room for a name of up to ANameSize units
// after them: one allocation per path, and a walk makes one for every file
// it finds.
String FolderPrefix(StringView AFolder, std::size_t ANameSize);

// AFolder and AName with one separator between them.
String JoinPath(StringView AFolder, StringView AName);

// The folder that holds the file at APath, as a path to open: "." for a bare
// name; a root keeps its separator ("/", "C:\"), and "C:name" gives "C:".
String FolderOf(StringView APath);

// The extended-length form of a full path: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a network path. A path that already has a
// "\\?\" or "\\.\" prefix is returned unchanged.
String ExtendedLengthPath(StringView AFullPath);

}  // namespace rtl
