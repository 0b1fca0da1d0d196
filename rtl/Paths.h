#pragma once
// Pure path rules, the same on every platform.

#include "rtl/String.h"

namespace rtl {

// The folder part of a path. Separators are '\' and ':' alone. A file in a
// folder gives the folder without its trailing backslash; a file in a drive
// root gives the root with it ("C:\"); "C:name" gives "C:"; a bare name gives
// an empty folder.
String ExtractFileDir(StringView APath);

// The extended-length form of a full path: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a network path. A path that already has a
// "\\?\" or "\\.\" prefix is returned unchanged.
String ExtendedLengthPath(StringView AFullPath);

}  // namespace rtl
