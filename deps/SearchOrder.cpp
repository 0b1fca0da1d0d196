#include "deps/SearchOrder.h"

#include <algorithm>
#include <array>

#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace deps {
namespace {

using probe::TProcessKind;

// What Windows installs in its system folders and what programs commonly
// import from there, besides its known DLLs below, which are the system's
// too. A DLL that comes with a compiler's or a library's redistributable
// package (vcruntime140.dll, msvcp140.dll, libstdc++-6.dll) is not on the
// list: a program must bring it along.
constexpr std::string_view kOtherSystemDlls[] = {
    "apphelp.dll", "authz.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll", "cabinet.dll",
    "cfgmgr32.dll", "comctl32.dll", "credui.dll", "crypt32.dll", "cryptbase.dll", "cryptnet.dll",
    "cryptsp.dll", "cryptui.dll", "d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d11.dll", "d3d12.dll",
    "d3d9.dll", "d3dcompiler_47.dll", "dbgeng.dll", "dbghelp.dll", "dcomp.dll", "devobj.dll", "dhcpcsvc.dll",
    "dinput8.dll", "dnsapi.dll", "dpapi.dll", "dsound.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll",
    "dxva2.dll", "esent.dll", "evr.dll", "fltlib.dll", "gdi32full.dll", "glu32.dll", "hid.dll", "hlink.dll",
    "httpapi.dll", "iphlpapi.dll", "kernelbase.dll", "ksuser.dll", "ktmw32.dll", "logoncli.dll", "lz32.dll",
    "mf.dll", "mfplat.dll", "mfreadwrite.dll", "mpr.dll", "msacm32.dll", "mscms.dll", "mscoree.dll",
    "msdmo.dll", "msi.dll", "msimg32.dll", "msvcp_win.dll", "msvfw32.dll", "mswsock.dll", "ncrypt.dll",
    "netapi32.dll", "netutils.dll", "newdev.dll", "ntdll.dll", "ntdsapi.dll", "ntmarta.dll", "odbc32.dll",
    "oleacc.dll", "oledlg.dll", "opengl32.dll", "pdh.dll", "powrprof.dll", "profapi.dll", "propsys.dll",
    "rasapi32.dll", "rstrtmgr.dll", "samcli.dll", "secur32.dll", "sensapi.dll", "spoolss.dll", "srvcli.dll",
    "sspicli.dll", "t2embed.dll", "tapi32.dll", "tbs.dll", "ucrtbase.dll", "urlmon.dll", "userenv.dll",
    "usp10.dll", "uxtheme.dll", "version.dll", "webservices.dll", "win32u.dll", "winbrand.dll",
    "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv",
    "winsta.dll", "wintrust.dll", "wlanapi.dll", "wmi.dll", "wsock32.dll", "wtsapi32.dll", "xinput1_4.dll",
    "xinput9_1_0.dll", "xmllite.dll",
};

// The values of the KnownDLLs key (HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\KnownDLLs) that Windows 10 and 11 set up on x64 and
// ARM64, as their registries hold them after installation: the key itself
// is on "Dynamic-link library search order" (Microsoft Learn), its values
// are not. wow64base.dll and wow64con.dll came with Windows 11.
constexpr std::string_view kWindowsKnownDlls[] = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "wow64.dll", "wow64base.dll", "wow64con.dll", "wow64cpu.dll",
    "wow64win.dll", "wowarmhw.dll", "ws2_32.dll", "xtajit.dll",
};

// Every DLL that Windows ships, the two lists merged and sorted: one list
// to search and to print, which cannot lose a known DLL.
template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N + M> Merged(const std::string_view (&AOne)[N],
                                                     const std::string_view (&AOther)[M]) {
  std::array<std::string_view, N + M> all{};
  std::copy(std::begin(AOne), std::end(AOne), all.begin());
  std::copy(std::begin(AOther), std::end(AOther), all.begin() + N);
  std::sort(all.begin(), all.end());
  return all;
}
constexpr auto kWindowsSystemDlls = Merged(kWindowsKnownDlls, kOtherSystemDlls);
static_assert(std::adjacent_find(kWindowsSystemDlls.begin(), kWindowsSystemDlls.end()) == kWindowsSystemDlls.end(),
              "a known DLL is listed among the others too");

// A folder as Windows compares folders: in lower case, without a trailing
// separator.
std::string FolderKey(const String& AFolder) {
  std::string path = rtl::AsciiLower(rtl::ToUtf8(AFolder));
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

#ifdef _WIN32
String SystemString(UINT(WINAPI* AGetter)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = AGetter(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return rtl::FromWide(buffer, length);
}

// The names of the KnownDLLs key; its DllDirectory values name folders.
std::vector<std::string> ReadKnownDlls() {
  std::vector<std::string> names;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
                      0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    DWORD valueNameLength = 256;
    wchar_t data[MAX_PATH + 1] = {};
    DWORD dataSize = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, i, valueName, &valueNameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    if (::_wcsnicmp(valueName, L"DllDirectory", 12) == 0) continue;
    names.push_back(rtl::AsciiLower(rtl::ToUtf8(rtl::FromWide(data))));
  }
  ::RegCloseKey(key);
  return names;
}

std::vector<String> ReadPathFolders() {
  std::vector<String> folders;
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) folders.push_back(rtl::FromWide(path.data() + start, end - start));
    start = end + 1;
  }
  return folders;
}
#endif

// The search order of the Windows whose folder is ASysroot: its System32
// (SysWOW64 for x86, where it has one), the folder itself, its WinSxS, its
// API set schema and the known DLLs that Windows sets up.
void SysrootOrder(TSearchOrder& AOrder, const String& ASysroot, TFolderIndex& AFolders) {
  AOrder.FromSysroot = true;
  // A Windows folder copied to a case-sensitive file system keeps its
  // names in any case.
  const String system = AFolders.FindFolder(ASysroot, "system32").value_or(String());
  if (system.empty()) {
    AOrder.ProblemPath = ASysroot;
    AOrder.Problem = "holds no System32 folder";
    return;
  }
  const String wow64 = AFolders.FindFolder(ASysroot, "syswow64").value_or(String());
  for (TProcessKind kind : probe::kProcessKinds) {
    AOrder.SystemFolders[static_cast<std::size_t>(kind)] =
        kind == TProcessKind::X86 && !wow64.empty() ? wow64 : system;
  }
  AOrder.WindowsFolder = ASysroot;
  AOrder.WinSxS = AFolders.FindFolder(ASysroot, "winsxs").value_or(String());
  AOrder.KnownDlls.assign(std::begin(kWindowsKnownDlls), std::end(kWindowsKnownDlls));
  // A Windows before 7 has no schema: its loader looks for API set names
  // as for any other DLL.
  const std::optional<String> schemaPath = AFolders.FindFile(system, "apisetschema.dll");
  if (!schemaPath) return;
  std::string error;
  AOrder.ApiSets = ReadApiSetSchemaFile(*schemaPath, error);
  if (!AOrder.ApiSets) {
    AOrder.ProblemPath = *schemaPath;
    AOrder.Problem = error;
  }
}

}  // namespace

std::span<const std::string_view> WindowsSystemDlls() { return kWindowsSystemDlls; }
std::span<const std::string_view> WindowsKnownDlls() { return kWindowsKnownDlls; }

bool IsWindowsSystemDll(std::string_view ALowerName) {
  return std::binary_search(kWindowsSystemDlls.begin(), kWindowsSystemDlls.end(), ALowerName);
}

bool IsApiSetName(std::string_view AName) {
  // Windows' own sets: api-ms-win-…, and the others that its schemas hold,
  // such as ext-ms-onecore-… and api-ms-onecoreuap-….
  const auto startsWith = [AName](std::string_view APrefix) {
    return AName.size() >= APrefix.size() &&
           std::equal(APrefix.begin(), APrefix.end(), AName.begin(),
                      [](char APrefixChar, char AChar) { return APrefixChar == rtl::AsciiLowerChar(AChar); });
  };
  return startsWith("api-ms-") || startsWith("ext-ms-");
}

bool WindowsShips(const TDependency& ADependency, const TSearchOrder& AOrder) {
  switch (ADependency.FoundIn) {
    case TFoundIn::KnownDlls:
    case TFoundIn::SystemFolder:
    case TFoundIn::WindowsFolder:
    case TFoundIn::ApiSet:
    case TFoundIn::System:
      return true;
    case TFoundIn::PathFolder: {
      // PATH names System32 on every Windows.
      const std::string folder = FolderKey(rtl::FolderOf(ADependency.Path));
      if (folder == FolderKey(AOrder.WindowsFolder)) return true;
      return std::any_of(AOrder.SystemFolders.begin(), AOrder.SystemFolders.end(),
                         [&](const String& ASystem) { return !ASystem.empty() && folder == FolderKey(ASystem); });
    }
    default:
      return false;
  }
}

const String& SeenBy(const TSearchOrder& AOrder, const String& AFolder, TProcessKind AKind) {
  // WOW64 shows a 32-bit process SysWOW64 wherever it names System32, so
  // PATH's System32 is SysWOW64 to it.
  const String& system = AOrder.SystemFolders[static_cast<std::size_t>(TProcessKind::X64)];
  const String& wow64 = AOrder.SystemFolders[static_cast<std::size_t>(TProcessKind::X86)];
  if (AKind != TProcessKind::X86 || system.empty() || wow64 == system) return AFolder;
  return FolderKey(AFolder) == FolderKey(system) ? wow64 : AFolder;
}

TSearchOrder ReleaseSearchOrder(std::vector<String> ASearchFolders, TRelease ARelease) {
  TSearchOrder order;
  order.SearchFolders = std::move(ASearchFolders);
  order.Target = ARelease;
  // A known DLL comes from the system folder whatever lies beside the
  // image; the list is Windows 10's, which older releases' lists hold
  // nearly whole. Only those the release ships count.
  order.KnownDlls.assign(std::begin(kWindowsKnownDlls), std::end(kWindowsKnownDlls));
  // Nor is any ntdll.dll but the system's ever loaded: every process has it
  // from its first instruction.
  order.KnownDlls.emplace_back("ntdll.dll");
  return order;
}

namespace {

std::string TablesText(TRelease ARelease, bool AX64) {
  const TReleaseInfo& release = InfoOf(ARelease);
  std::string text = "exports " + std::string(release.ExportsBuild);
  if (release.ExportsX64 != AX64) {
    // The nearest older release whose table is of the process's width.
    const TReleaseInfo* older = nullptr;
    for (const TReleaseInfo& info : Releases()) {
      if (info.Release < ARelease && info.ExportsX64 == AX64) older = &info;
    }
    const std::string width = AX64 ? "x64" : "x86";
    text += older ? ", and " + std::string(older->Name) + "'s " + std::string(older->ExportsBuild) + " for what " +
                        width + " alone has"
                  : ", and what only " + width + " tables have";
  }
  text += release.SchemaBuild.empty() ? "; no API sets" : "; API sets " + std::string(release.SchemaBuild);
  if (release.DllLists.empty()) {
    text += "; DLLs of its exports";
  } else {
    text += "; DLLs of " + std::string(release.DllLists) + (AX64 ? "'s System32" : "'s SysWOW64");
  }
  return text;
}

}  // namespace

std::string_view ReleaseTablesText(TRelease ARelease, bool AX64) {
  // Made once for the run: every closure of a release names them.
  static const auto texts = [] {
    std::vector<std::array<std::string, 2>> made;
    for (const TReleaseInfo& info : Releases()) made.push_back({TablesText(info.Release, false), TablesText(info.Release, true)});
    return made;
  }();
  // The releases are listed in their enum's order.
  return texts[static_cast<std::size_t>(ARelease)][AX64];
}

TSearchOrder SystemSearchOrder(std::vector<String> ASearchFolders, const String& ASysroot) {
  TFolderIndex folders;
  return SystemSearchOrder(std::move(ASearchFolders), ASysroot, folders);
}

TSearchOrder SystemSearchOrder(std::vector<String> ASearchFolders, const String& ASysroot, TFolderIndex& AFolders) {
  TSearchOrder order;
  order.SearchFolders = std::move(ASearchFolders);
  if (!ASysroot.empty()) {
    SysrootOrder(order, ASysroot, AFolders);
    return order;
  }
#ifdef _WIN32
  order.KnownDlls = ReadKnownDlls();
  // The program sees System32 as it is, WOW64 redirection off: the 64-bit
  // kinds' folder. SysWOW64 is the 32-bit one, where it exists.
  const String system = SystemString(::GetSystemDirectoryW);
  const String wow64 = SystemString(::GetSystemWow64DirectoryW);
  for (TProcessKind kind : probe::kProcessKinds) {
    order.SystemFolders[static_cast<std::size_t>(kind)] =
        kind == TProcessKind::X86 && !wow64.empty() ? wow64 : system;
  }
  order.WindowsFolder = SystemString(::GetWindowsDirectoryW);
  order.PathFolders = ReadPathFolders();
  if (!order.WindowsFolder.empty()) order.WinSxS = rtl::JoinPath(order.WindowsFolder, u"WinSxS");
  // The running system's own map; without one, API sets stay unchecked.
  std::string error;
  order.ApiSets = RunningApiSetSchema(error);
#else
  order.WindowsShipsIsSystem = true;
#endif
  return order;
}

}  // namespace deps
