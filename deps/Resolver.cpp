#include "deps/Resolver.h"

#include <algorithm>
#include <memory>

#include "rtl/Exceptions.h"
#include "rtl/NameIndex.h"
#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace deps {
namespace {

using probe::TProcessKind;

// What Windows installs in its system folders and what programs commonly
// import from there. A DLL that comes with a compiler's or a library's
// redistributable package (vcruntime140.dll, msvcp140.dll, libstdc++-6.dll)
// is not on the list: a program must bring it along.
constexpr std::string_view kWindowsSystemDlls[] = {
    "advapi32.dll", "apphelp.dll", "authz.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll",
    "cabinet.dll", "cfgmgr32.dll", "clbcatq.dll", "combase.dll", "comctl32.dll", "comdlg32.dll",
    "credui.dll", "crypt32.dll", "cryptbase.dll", "cryptnet.dll", "cryptsp.dll", "cryptui.dll",
    "d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d11.dll", "d3d12.dll", "d3d9.dll",
    "d3dcompiler_47.dll", "dbgeng.dll", "dbghelp.dll", "dcomp.dll", "devobj.dll", "dhcpcsvc.dll",
    "dinput8.dll", "dnsapi.dll", "dpapi.dll", "dsound.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll",
    "dxva2.dll", "esent.dll", "evr.dll", "fltlib.dll", "gdi32.dll", "gdi32full.dll", "gdiplus.dll",
    "glu32.dll", "hid.dll", "hlink.dll", "httpapi.dll", "imagehlp.dll", "imm32.dll", "iphlpapi.dll",
    "kernel32.dll", "kernelbase.dll", "ksuser.dll", "ktmw32.dll", "logoncli.dll", "lz32.dll",
    "mf.dll", "mfplat.dll", "mfreadwrite.dll", "mpr.dll", "msacm32.dll", "mscms.dll", "mscoree.dll",
    "msctf.dll", "msdmo.dll", "msi.dll", "msimg32.dll", "msvcp_win.dll", "msvcrt.dll", "msvfw32.dll",
    "mswsock.dll", "ncrypt.dll", "netapi32.dll", "netutils.dll", "newdev.dll", "normaliz.dll",
    "ntdll.dll", "ntdsapi.dll", "ntmarta.dll", "odbc32.dll", "ole32.dll", "oleacc.dll",
    "oleaut32.dll", "oledlg.dll", "opengl32.dll", "pdh.dll", "powrprof.dll", "profapi.dll",
    "propsys.dll", "psapi.dll", "rasapi32.dll", "rpcrt4.dll", "rstrtmgr.dll", "samcli.dll",
    "sechost.dll", "secur32.dll", "sensapi.dll", "setupapi.dll", "shcore.dll", "shell32.dll",
    "shlwapi.dll", "spoolss.dll", "srvcli.dll", "sspicli.dll", "t2embed.dll", "tapi32.dll",
    "tbs.dll", "ucrtbase.dll", "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll",
    "uxtheme.dll", "version.dll", "webservices.dll", "win32u.dll", "winbrand.dll", "windowscodecs.dll",
    "winhttp.dll", "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv", "winsta.dll",
    "wintrust.dll", "wldap32.dll", "wlanapi.dll", "wmi.dll", "ws2_32.dll", "wsock32.dll",
    "wtsapi32.dll", "xinput1_4.dll", "xinput9_1_0.dll", "xmllite.dll",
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

// The file name at the end of APath, as the system spells it.
std::string FileNameOf(const String& APath) { return rtl::ToSystemPath(String(rtl::ExtractFileName(APath))); }

// A folder as Windows compares folders: in lower case, without a trailing
// separator.
std::string FolderKey(const String& AFolder) {
  std::string path = rtl::AsciiLower(rtl::ToUtf8(AFolder));
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

bool IsWindowsSystemDll(std::string_view ALowerName) {
  return std::find(std::begin(kWindowsSystemDlls), std::end(kWindowsSystemDlls), ALowerName) !=
         std::end(kWindowsSystemDlls);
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

// The folder of AParent named AName in any case, as a Windows folder copied
// to a case-sensitive file system has it; empty when there is none.
String SubfolderOf(const String& AParent, std::string_view AName) {
  for (const rtl::TFolderItem& item : rtl::ReadFolder(AParent).Items) {
    if (!item.IsFolder) continue;
    String name;
    rtl::AppendSystemName(name, item.Name);
    if (rtl::AsciiLower(rtl::ToSystemPath(name)) == AName) return rtl::JoinPath(AParent, name);
  }
  return {};
}

// The search order of the Windows whose folder is ASysroot: its System32
// (SysWOW64 for x86, where it has one), the folder itself, its WinSxS, its
// API set schema and the known DLLs that Windows sets up.
void SysrootOrder(TSearchOrder& AOrder, const String& ASysroot) {
  const String system = SubfolderOf(ASysroot, "system32");
  if (system.empty()) {
    AOrder.ProblemPath = ASysroot;
    AOrder.Problem = "holds no System32 folder";
    return;
  }
  const String wow64 = SubfolderOf(ASysroot, "syswow64");
  for (TProcessKind kind : probe::kProcessKinds) {
    AOrder.SystemFolders[static_cast<std::size_t>(kind)] =
        kind == TProcessKind::X86 && !wow64.empty() ? wow64 : system;
  }
  AOrder.WindowsFolder = ASysroot;
  AOrder.WinSxS = SubfolderOf(ASysroot, "winsxs");
  AOrder.KnownDlls.assign(std::begin(kWindowsKnownDlls), std::end(kWindowsKnownDlls));
  // A Windows before 7 has no schema: its loader looks for API set names
  // as for any other DLL.
  String schemaPath;
  for (const rtl::TFolderItem& item : rtl::ReadFolder(system).Items) {
    String name;
    rtl::AppendSystemName(name, item.Name);
    if (!item.IsFolder && rtl::AsciiLower(rtl::ToSystemPath(name)) == "apisetschema.dll") schemaPath = rtl::JoinPath(system, name);
  }
  if (schemaPath.empty()) return;
  std::string error;
  AOrder.ApiSets = ReadApiSetSchemaFile(schemaPath, error);
  if (!AOrder.ApiSets) {
    AOrder.ProblemPath = schemaPath;
    AOrder.Problem = error;
  }
}

}  // namespace

std::span<const std::string_view> WindowsSystemDlls() { return kWindowsSystemDlls; }
std::span<const std::string_view> WindowsKnownDlls() { return kWindowsKnownDlls; }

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

bool IsFound(const TDependency& ADependency) { return ADependency.FoundIn != TFoundIn::Nowhere; }

bool IsAbsentExtension(const TDependency& ADependency) {
  return !IsFound(ADependency) && rtl::AsciiLower(std::string_view(ADependency.Name).substr(0, 7)) == "ext-ms-";
}

TSeverity SeverityOf(const TDependency& ADependency) {
  if (!ADependency.Error.empty()) return TSeverity::Error;
  const bool fails = !IsFound(ADependency) || !ADependency.Loads || !ADependency.SideBySide.empty();
  const bool lacksStatic = std::any_of(ADependency.Missing.begin(), ADependency.Missing.end(),
                                       [](const TMissingFunction& AMissing) { return !AMissing.Delay; });
  // An extension API set may be absent from a system by design: the
  // program starts without it. "Windows API sets" (Microsoft Learn).
  if (IsAbsentExtension(ADependency)) return TSeverity::Warning;
  if (!ADependency.Delay && (fails || lacksStatic)) return TSeverity::Failure;
  if (fails || !ADependency.Missing.empty()) return TSeverity::Warning;
  return TSeverity::Fine;
}

std::optional<std::uint32_t> StatusOf(const TDependency& ADependency) {
  if (!ADependency.Error.empty()) return std::nullopt;
  const bool delay = ADependency.Delay;
  if (IsAbsentExtension(ADependency) && !delay) return std::nullopt;
  if (!IsFound(ADependency)) return delay ? status::kDelayModNotFound : status::kDllNotFound;
  if (!ADependency.SideBySide.empty()) return delay ? status::kDelayModNotFound : status::kSxsCantGenActCtx;
  if (!ADependency.Loads) return delay ? status::kDelayModNotFound : status::kInvalidImageFormat;
  // The loader stops at the first function it cannot bind at start; the
  // functions wanted only by delay-loaded imports fail when called.
  for (const TMissingFunction& missing : ADependency.Missing) {
    if (missing.Delay) continue;
    return missing.Function.starts_with('#') ? status::kOrdinalNotFound : status::kEntryPointNotFound;
  }
  if (!ADependency.Missing.empty()) return status::kDelayProcNotFound;
  return std::nullopt;
}

std::optional<std::uint32_t> ImageStatusOf(const TClosure& AClosure) {
  if (!AClosure.Error.empty() || !AClosure.Kind) return std::nullopt;
  if (!AClosure.ImageLoads) return status::kInvalidImageFormat;
  if (!AClosure.SideBySide.empty()) return status::kSxsCantGenActCtx;
  return std::nullopt;
}

int ClosureStatus(const TClosure& AClosure) {
  if (!AClosure.Error.empty()) return 2;
  int status = ImageStatusOf(AClosure) ? 1 : 0;
  for (const TDependency& dependency : AClosure.Dependencies) {
    const TSeverity severity = SeverityOf(dependency);
    if (severity == TSeverity::Error) return 2;
    if (severity == TSeverity::Failure) status = 1;
  }
  return status;
}

TSearchOrder SystemSearchOrder(std::vector<String> ASearchFolders, const String& ASysroot) {
  TSearchOrder order;
  order.SearchFolders = std::move(ASearchFolders);
  if (!ASysroot.empty()) {
    SysrootOrder(order, ASysroot);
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

bool TDependencyResolver::LoadsInto(const TFile& AFile, TProcessKind AKind) const {
  if (!probe::IsVerdict(AFile.Probe) || !AFile.Probe.Machine || !AFile.Probe.Detail) return false;
  return probe::LoadsInto(*AFile.Probe.Machine, AFile.Probe.Magic, *AFile.Probe.Detail).Has(AKind);
}

std::optional<String> TDependencyResolver::InFolder(const String& AFolder, std::string_view ALowerName) {
  auto [at, inserted] = FFolders.try_emplace(AFolder);
  if (inserted) {
    for (const rtl::TFolderItem& item : rtl::ReadFolder(AFolder).Items) {
      if (item.IsFolder) continue;
      String name;
      rtl::AppendSystemName(name, item.Name);
      at->second.emplace(rtl::AsciiLower(rtl::ToSystemPath(name)), rtl::JoinPath(AFolder, name));
    }
  }
  const auto found = at->second.find(std::string(ALowerName));
  if (found == at->second.end()) return std::nullopt;
  return found->second;
}

const String& TDependencyResolver::SeenBy(const String& AFolder, TProcessKind AKind) const {
  // WOW64 shows a 32-bit process SysWOW64 wherever it names System32, so
  // PATH's System32 is SysWOW64 to it.
  const String& system = FOrder.SystemFolders[static_cast<std::size_t>(TProcessKind::X64)];
  const String& wow64 = FOrder.SystemFolders[static_cast<std::size_t>(TProcessKind::X86)];
  if (AKind != TProcessKind::X86 || system.empty() || wow64 == system) return AFolder;
  return FolderKey(AFolder) == FolderKey(system) ? wow64 : AFolder;
}

TDependencyResolver::TFound TDependencyResolver::Find(std::string_view ALowerName, const String& AImageFolder,
                                                      TProcessKind AKind, const TActivation& AContext,
                                                      const String& AImporter, TSearches& ASearches) {
  const std::string_view lower = ALowerName;
  const String& systemFolder = FOrder.SystemFolders[static_cast<std::size_t>(AKind)];
  if (IsApiSetName(lower) && !FOrder.ApiSets) {
    // A system without a schema to read: without a sysroot off Windows,
    // the system's API sets are taken on trust; a Windows before 7 has
    // none, and its loader looks for the name as for any other DLL.
    if (systemFolder.empty()) return {TFoundIn::ApiSet, {}};
  } else if (IsApiSetName(lower)) {
    // "API set loader operation" (Microsoft Learn): the schema names the
    // host, which the loader then takes from the system folder. A set
    // that the schema does not name, or names with no host, is not there.
    const TApiSetSchema::TLookup set = FOrder.ApiSets->Find(lower, rtl::AsciiLower(FileNameOf(AImporter)));
    if (set.Host.empty() || systemFolder.empty()) return {};
    if (auto path = InFolder(systemFolder, rtl::AsciiLower(set.Host))) return {TFoundIn::ApiSet, *path};
    return {};
  }
  // Side-by-side redirection comes after the API sets and before every
  // folder ("Dynamic-link library search order", Microsoft Learn): the file
  // of the assembly is the answer, fit or not. A file that the assembly
  // names but does not hold leaves the name to the search.
  if (!AContext.Redirects.empty()) {
    const auto redirect = AContext.Redirects.find(std::string(lower));
    if (redirect != AContext.Redirects.end() && Read(redirect->second).Probe.Outcome != probe::TOutcome::NotFound) {
      return {TFoundIn::Assembly, redirect->second};
    }
  }
  // What is left depends on the name, the image's folder and the kind
  // alone: searched once for every closure that shares them.
  auto [at, inserted] = ASearches.try_emplace(lower);
  if (inserted) at->second = Search(lower, AImageFolder, AKind);
  return at->second;
}

TDependencyResolver::TFound TDependencyResolver::Search(std::string_view ALowerName, const String& AImageFolder,
                                                        TProcessKind AKind) {
  const String& systemFolder = FOrder.SystemFolders[static_cast<std::size_t>(AKind)];
  if (!systemFolder.empty() &&
      std::find(FOrder.KnownDlls.begin(), FOrder.KnownDlls.end(), ALowerName) != FOrder.KnownDlls.end()) {
    if (auto path = InFolder(systemFolder, ALowerName)) return {TFoundIn::KnownDlls, *path};
  }

  std::vector<std::pair<TFoundIn, const String*>> folders{{TFoundIn::ImageFolder, &AImageFolder}};
  if (!systemFolder.empty()) folders.push_back({TFoundIn::SystemFolder, &systemFolder});
  if (!FOrder.WindowsFolder.empty()) folders.push_back({TFoundIn::WindowsFolder, &FOrder.WindowsFolder});
  for (const String& folder : FOrder.PathFolders) {
    folders.push_back({TFoundIn::PathFolder, &SeenBy(folder, AKind)});
  }
  for (const String& folder : FOrder.SearchFolders) folders.push_back({TFoundIn::SearchFolder, &folder});

  // As the loader does, a DLL that cannot load into the process is passed
  // over for one further on; when none can, the first is the answer.
  std::optional<TFound> firstUnfit;
  for (const auto& [in, folder] : folders) {
    const auto path = InFolder(*folder, ALowerName);
    if (!path) continue;
    const TFile& file = Read(*path);
    if (file.Error.empty() && LoadsInto(file, AKind)) return {in, *path, &file};
    if (!firstUnfit) firstUnfit = TFound{in, *path, &file};
  }
  if (firstUnfit) return *firstUnfit;
  if (FOrder.WindowsShipsIsSystem && IsWindowsSystemDll(ALowerName)) return {TFoundIn::System, {}};
  return {};
}

TDependencyResolver::TSearches& TDependencyResolver::SearchesFor(const String& AImageFolder, TProcessKind AKind) {
  return FSearches[AImageFolder][static_cast<std::size_t>(AKind)];
}

TDependencyResolver::TBinding TDependencyResolver::BindingOf(std::span<const probe::TImportedFunction> AFunctions,
                                                             const TFile& ADll) {
  TBinding binding;
  for (const probe::TImportedFunction& function : AFunctions) {
    const probe::TExport* entry = ADll.Tables.Exports.Find(function);
    if (entry && entry->Forwarder.empty()) continue;
    TBinding::TUnbound unbound{&function, std::nullopt, std::nullopt};
    if (entry) {
      unbound.Forwarder = std::string(entry->Forwarder);
      unbound.Target = probe::ParseForwarder(entry->Forwarder);
      if (unbound.Target) {
        unbound.TargetDll = rtl::AsciiLower(unbound.Target->Dll);
        std::string target = unbound.TargetDll;
        target.append(1, '\0').append(probe::FunctionText(unbound.Target->Function));
        const auto number = static_cast<std::uint32_t>(FTargets.size());
        unbound.Followed = FTargets.try_emplace(std::move(target), number).first->second;
      }
    }
    binding.Unbound.push_back(std::move(unbound));
  }
  return binding;
}

const TDependencyResolver::TBinding& TDependencyResolver::Bind(std::span<const probe::TImportedFunction> AFunctions,
                                                               const TFile& ADll) {
  const auto [at, inserted] = FBindingAt.Insert(reinterpret_cast<std::uintptr_t>(AFunctions.data()),
                                                reinterpret_cast<std::uintptr_t>(&ADll),
                                                static_cast<std::uint32_t>(FBindings.size()));
  if (inserted) FBindings.push_back(BindingOf(AFunctions, ADll));
  return FBindings[at];
}

// One image whose imports are walked: its file, whether only delay-loaded
// imports need it, and which dependency it is (none for the image itself),
// whose record holds its path and the chain down to it.
struct TDependencyResolver::TStep {
  const TFile* File;
  bool Delay;
  std::optional<std::size_t> Dependency;
};

// The walk of one closure: each DLL once, by its name in lower case, in the
// order the loader meets them. A DLL first reached through a delay-loaded
// import and later through a plain one is walked again, so that what it
// needs is needed at start too.
class TDependencyResolver::TWalk {
 public:
  TWalk(TDependencyResolver& AResolver, TClosure& AClosure, const TActivation& AProgram)
      : FResolver(AResolver),
        FClosure(AClosure),
        FImageFolder(rtl::FolderOf(AClosure.Image)),
        FKind(*AClosure.Kind),
        FRootChain{rtl::ToSystemPath(String(rtl::ExtractFileName(AClosure.Image)))},
        FProgram(AProgram),
        FSearches(AResolver.SearchesFor(FImageFolder, FKind)) {}

  void Run(TStep ARoot) {
    // Room for a closure of the usual size at once, rather than growing
    // there a step at a time.
    constexpr std::size_t kUsualDependencies = 16;
    FClosure.Dependencies.reserve(kUsualDependencies);
    FClosure.Needs.reserve(2 * kUsualDependencies);
    FSteps.reserve(kUsualDependencies);
    FContextOf.reserve(kUsualDependencies);
    FFileOf.reserve(kUsualDependencies);
    FKeyOf.reserve(kUsualDependencies);
    FSteps.push_back(std::move(ARoot));
    // The steps and the forwards wait in vectors, taken from the front in
    // turn.
    for (std::size_t taken = 0; taken < FSteps.size();) {
      const TStep step = FSteps[taken++];
      const std::vector<probe::TImportedDll>& imports = step.File->Tables.Imports;
      for (std::size_t i = 0; i < imports.size(); ++i) {
        Need(step, imports[i].Name, step.File->LowerNames[i], imports[i].Delay, imports[i].Functions, nullptr);
        // What the forwarders among these functions lead to, before the
        // next DLL: the loader binds each import as it meets it.
        for (std::size_t forwardsTaken = 0; forwardsTaken < FForwards.size();) {
          const TForward forward = FForwards[forwardsTaken++];
          Need(forward.From, forward.Target->Dll, *forward.TargetDll, false, {&forward.Target->Function, 1},
               &forward);
        }
        FForwards.clear();
      }
    }
  }

 private:
  // A forwarder met: the DLL that holds it (the dependency From), the
  // function asked of it and its export's text, and where it sends the
  // loader. All but From point into the run's bindings, which stay.
  struct TForward {
    TStep From;
    const probe::TImportedFunction* Function;
    const std::string* Forwarder;
    const probe::TForwardTarget* Target;
    const std::string* TargetDll;  // in lower case
  };

  // How the records name a forwarder: "b.dll!f -> c.f". Made only for a
  // record that keeps it, not for every forwarder the walk follows.
  std::string ForwarderText(const TForward* AForward) const {
    if (!AForward) return {};
    return ForwarderText(FClosure.Dependencies[*AForward->From.Dependency].Name, *AForward->Function,
                         *AForward->Forwarder);
  }

  const String& PathOf(const TStep& AStep) const {
    return AStep.Dependency ? FClosure.Dependencies[*AStep.Dependency].Path : FClosure.Image;
  }

  // The DLL AName that AStep's image needs, and the functions it wants of
  // it, for AForward when a forwarder asks.
  void Need(const TStep& AStep, const std::string& AName, std::string_view ALowerName, bool ADelay,
            std::span<const probe::TImportedFunction> AFunctions, const TForward* AForward) {
    const bool delay = AStep.Delay || ADelay;
    const auto [index, inserted] = IndexOf(KeyOf(ALowerName, AStep));
    const TFile* file =
        inserted ? Enter(AStep, AName, ALowerName, delay, ForwarderText(AForward)) : Again(index, delay);
    Record(AStep.Dependency, index, ADelay, AForward != nullptr);
    const TDependency& dependency = FClosure.Dependencies[index];
    // What a DLL that cannot load lacks besides is no news.
    if (!file || !file->Error.empty() || !dependency.Loads) return;
    // Imports from a DLL of the run bind the same way in every closure:
    // worked out once, a forwarder's one function too.
    const TBinding& binding = FResolver.Bind(AFunctions, *file);
    for (const TBinding::TUnbound& unbound : binding.Unbound) {
      const probe::TImportedFunction& function = *unbound.Function;
      if (!unbound.Target) {
        // Not exported, or forwarded to nothing the loader can name.
        Lacks(index, probe::FunctionText(function), delay,
              unbound.Forwarder ? ForwarderText(dependency.Name, function, *unbound.Forwarder)
                                : ForwarderText(AForward));
        continue;
      }
      // "Exported functions that are really forwarders" (The Old New
      // Thing): the loader loads the target DLL and binds the function
      // there. Each target once for each way it is needed, which also
      // ends a chain of forwarders that loops.
      if (unbound.Followed >= FFollowed.size()) FFollowed.resize(FResolver.FTargets.size());
      const std::uint8_t way = delay ? 2 : 1;
      if (FFollowed[unbound.Followed] & way) continue;
      FFollowed[unbound.Followed] |= way;
      FForwards.push_back(
          {TStep{file, delay, index}, &function, &*unbound.Forwarder, &*unbound.Target, &unbound.TargetDll});
    }
  }

  // The name that the walk knows a DLL by, in lower case. An API set that
  // the schema sends elsewhere for this importer is another DLL to it.
  // ALowerName: the name in lower case, a view into the run's files or
  // bindings; so is the key, or into the walk's own keys.
  std::string_view KeyOf(std::string_view ALowerName, const TStep& AImporter) {
    const std::optional<TApiSetSchema>& schema = FResolver.FOrder.ApiSets;
    if (!schema || !IsApiSetName(ALowerName)) return ALowerName;
    const std::string importer = rtl::AsciiLower(FileNameOf(PathOf(AImporter)));
    if (schema->Find(ALowerName, importer).Host == schema->Find(ALowerName).Host) return ALowerName;
    return *FResolver.FImporterKeys.insert(std::string(ALowerName) + "|" + importer).first;
  }

  // The dependency that the walk knows by AKey, and whether it is new: then
  // the next one, which the caller enters.
  std::pair<std::size_t, bool> IndexOf(std::string_view AKey) {
    const auto added = FByKey.Add(AKey, FKeyOf.size(), [this](std::size_t AIndex) { return FKeyOf[AIndex]; });
    if (added.second) FKeyOf.push_back(AKey);
    return added;
  }

  static std::string ForwarderText(const std::string& ADll, const probe::TImportedFunction& AFunction,
                                   const std::string& AForwarder) {
    return ADll + "!" + probe::FunctionText(AFunction) + " -> " + AForwarder;
  }

  // The first need of a DLL: where the loader finds it and how it fares.
  const TFile* Enter(const TStep& AStep, const std::string& AName, std::string_view ALowerName, bool ADelay,
                     std::string AForwarder) {
    TDependency dependency;
    dependency.Name = AName;
    dependency.NeededBy = PathOf(AStep);
    dependency.Delay = ADelay;
    const std::vector<std::string>& chain =
        AStep.Dependency ? FClosure.Dependencies[*AStep.Dependency].Chain : FRootChain;
    dependency.Chain.reserve(chain.size() + 1);
    dependency.Chain.assign(chain.begin(), chain.end());
    dependency.Chain.push_back(AName);
    dependency.Forwarder = std::move(AForwarder);
    // The context of the importer's imports: its own manifest's, or the
    // program's.
    const TActivation& importer = AStep.Dependency ? *FContextOf[*AStep.Dependency] : FProgram;
    TFound found = FResolver.Find(ALowerName, FImageFolder, FKind, importer, dependency.NeededBy, FSearches);
    dependency.FoundIn = found.In;
    dependency.Path = std::move(found.Path);
    const TFile* file = nullptr;
    const TActivation* context = &FProgram;
    if (!dependency.Path.empty()) {
      file = found.File ? found.File : &FResolver.Read(dependency.Path);
      dependency.Probe = file->Probe;
      dependency.Error = file->Error;
      dependency.Loads = FResolver.LoadsInto(*file, FKind);
      // A DLL's own manifest governs its imports; a context that cannot be
      // made keeps it from loading ("Manifest files reference", Microsoft
      // Learn: resource ID 2).
      if (file->Manifests.Dll.Outcome != probe::TResourceOutcome::Absent && dependency.Error.empty()) {
        context = FContexts
                      .emplace_back(std::make_unique<TActivation>(
                          FResolver.FSideBySide.ForDll(dependency.Path, file->Manifests.Dll, FImageFolder, FKind)))
                      .get();
        dependency.SideBySide = context->Failure;
      }
      FSteps.push_back({file, ADelay, FClosure.Dependencies.size()});
    } else {
      // The system's own DLLs load into every process of the system.
      dependency.Loads = found.In == TFoundIn::ApiSet || found.In == TFoundIn::System;
    }
    FContextOf.push_back(context);
    FClosure.Dependencies.push_back(std::move(dependency));
    FFileOf.push_back(file);
    return file;
  }

  // A later need of the DLL at AIndex: needed at start now, when it was
  // needed only through delay-loaded imports before.
  const TFile* Again(std::size_t AIndex, bool ADelay) {
    TDependency& dependency = FClosure.Dependencies[AIndex];
    const TFile* file = FFileOf[AIndex];
    if (dependency.Delay && !ADelay) {
      dependency.Delay = false;
      if (file) FSteps.push_back({file, false, AIndex});
    }
    return file;
  }

  void Record(std::optional<std::size_t> AFrom, std::size_t ATo, bool ADelay, bool AForwarded) {
    const auto [at, inserted] =
        FNeedAt.Insert(AFrom ? *AFrom + 1 : 0, ATo, static_cast<std::uint32_t>(FClosure.Needs.size()));
    if (inserted) {
      FClosure.Needs.push_back({AFrom, ATo, ADelay, AForwarded});
    } else if (!ADelay) {
      FClosure.Needs[at].Delay = false;
    }
  }

  void Lacks(std::size_t AIndex, const std::string& AFunction, bool ADelay, const std::string& AForwarder) {
    std::vector<TMissingFunction>& missing = FClosure.Dependencies[AIndex].Missing;
    auto known = std::find_if(missing.begin(), missing.end(),
                              [&](const TMissingFunction& AMissing) { return AMissing.Function == AFunction; });
    if (known == missing.end()) {
      missing.push_back({AFunction, ADelay, AForwarder});
    } else if (!ADelay && known->Delay) {
      known->Delay = false;
      known->Forwarder = AForwarder;
    }
  }

  TDependencyResolver& FResolver;
  TClosure& FClosure;
  const String FImageFolder;
  const TProcessKind FKind;
  const std::vector<std::string> FRootChain;  // the image's file name
  const TActivation& FProgram;
  TSearches& FSearches;
  // The contexts of the DLLs with a manifest of their own, and the context
  // of each dependency's imports, by its index.
  std::vector<std::unique_ptr<TActivation>> FContexts;
  std::vector<const TActivation*> FContextOf;
  // The dependencies by the walk's key (KeyOf), and the key of each, by
  // its index.
  rtl::TNameIndex FByKey;
  std::vector<std::string_view> FKeyOf;
  std::vector<TStep> FSteps;
  std::vector<TForward> FForwards;
  // The forward targets followed, by their numbers: 1 at start, 2 when
  // delay-loaded.
  std::vector<std::uint8_t> FFollowed;
  TPairTable FNeedAt;  // (from + 1, to) to its place in Needs
  std::vector<const TFile*> FFileOf;  // of each dependency: its file, when one was found
};

TClosure TDependencyResolver::Resolve(const String& AImage, std::optional<TProcessKind> AKind) {
  TClosure closure;
  closure.Image = AImage;
  const TFile& root = Read(AImage);
  closure.ImageProbe = root.Probe;
  if (!root.Error.empty()) {
    closure.Error = root.Error;
    return closure;
  }
  if (!probe::IsVerdict(root.Probe) || !root.Probe.Machine || !root.Probe.Detail) {
    closure.Error = rtl::ToUtf8(probe::MakeReport(root.Probe));
    return closure;
  }
  closure.Kind = AKind ? AKind
                       : probe::NativeProcessKind(*root.Probe.Machine, root.Probe.Magic, *root.Probe.Detail);
  if (!closure.Kind) {
    closure.Error = "loads into no kind of process";
    return closure;
  }
  closure.ImageLoads = LoadsInto(root, *closure.Kind);
  // The program's activation context comes before any of its imports; when
  // it cannot be made the program does not start, and the walk goes on
  // without it to show the rest.
  // A DLL taken as the image has no program's manifest (neither resource 1
  // nor NAME.exe.manifest): its own, resource 2, governs its imports.
  const TActivation program =
      root.Probe.Detail->Dll
          ? FSideBySide.ForDll(AImage, root.Manifests.Dll, rtl::FolderOf(AImage), *closure.Kind)
          : FSideBySide.ForProgram(AImage, root.Manifests.Program, *closure.Kind);
  closure.SideBySide = program.Failure;
  TWalk(*this, closure, program).Run({&root, false, std::nullopt});
  return closure;
}

}  // namespace deps
