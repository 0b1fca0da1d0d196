#pragma once
// Where the loader looks for a DLL, in its order, and what the system
// ships: the running system's folders, KnownDLLs, PATH and API set map, or
// those of a Windows folder copied elsewhere (a sysroot).

#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deps/ApiSet.h"
#include "deps/Closure.h"
#include "deps/Files.h"
#include "deps/Releases.h"
#include "probe/LoadsInto.h"
#include "rtl/String.h"

namespace deps {

// Where the loader looks, in its order. On Windows, from the system: the
// KnownDLLs key, the system folders, the Windows folder and PATH, with the
// folders to search after them; elsewhere the folders to search alone, and
// the names that Windows ships count as the system's. With a sysroot (a
// copy of a Windows folder), that system's folders, its API set schema and
// the known DLLs that Windows sets up, on every system.
struct TSearchOrder {
  std::vector<std::string> KnownDlls;  // lower case
  // The system folder of each kind of process, by TProcessKind; empty off Windows.
  std::array<String, std::size(probe::kProcessKinds)> SystemFolders;
  String WindowsFolder;
  std::vector<String> PathFolders;
  std::vector<String> SearchFolders;
  bool WindowsShipsIsSystem = false;
  // The order of a Windows folder (a sysroot), whose files are read on
  // every system, even where it is the running Windows' own.
  bool FromSysroot = false;
  String WinSxS;  // the shared assemblies' folder; empty when there is none
  // The map of API sets to their hosts; absent where there is none to read
  // (off Windows without a sysroot): API sets then load, unchecked.
  std::optional<TApiSetSchema> ApiSets;
  // A Windows release judged by its own tables in place of any system: its
  // DLLs, exports and API sets are the tables', and only the image's folder
  // and the folders to search are read.
  std::optional<TRelease> Target;
  // Why the sysroot cannot stand for a system, and the path it concerns;
  // empty when it can.
  std::string Problem;
  String ProblemPath;
};
// The order of the running system, or with ASysroot that of the Windows
// folder it names.
TSearchOrder SystemSearchOrder(std::vector<String> ASearchFolders, const String& ASysroot = {});
// The same, its folders looked up through the run's AFolders.
TSearchOrder SystemSearchOrder(std::vector<String> ASearchFolders, const String& ASysroot, TFolderIndex& AFolders);

// The order of ARelease, judged by its own tables: the image's folder, then
// the folders to search, then what the release ships.
TSearchOrder ReleaseSearchOrder(std::vector<String> ASearchFolders, TRelease ARelease);

// Which tables stand for ARelease for a process of the given width, as a
// closure says it: "exports 7601 x64, and Vista's 6002 x86 for what x86
// alone has; API sets 7601 x64; DLLs of 7 SP1's SysWOW64".
std::string_view ReleaseTablesText(TRelease ARelease, bool AX64);

// The known DLLs that Windows 10 and 11 set up, lower case: a sysroot's
// come from its System32 before any other folder.
std::span<const std::string_view> WindowsKnownDlls();

// The DLLs that Windows itself ships, lower case, sorted, the known DLLs
// among them: off Windows, a name of this list that is not found is the
// system's, not missing.
std::span<const std::string_view> WindowsSystemDlls();

// ALowerName is one of WindowsSystemDlls().
bool IsWindowsSystemDll(std::string_view ALowerName);

// Windows itself brings the DLL: it is a known DLL, an API set or the
// system's, or it was found in a system folder or the Windows folder. A
// program must bring along every other DLL that it needs.
bool WindowsShips(const TDependency& ADependency, const TSearchOrder& AOrder);
bool IsApiSetName(std::string_view AName);

// AFolder as a process of AKind sees it: WOW64 shows a 32-bit process
// SysWOW64 wherever it names System32.
const String& SeenBy(const TSearchOrder& AOrder, const String& AFolder, probe::TProcessKind AKind);

}  // namespace deps
