#pragma once
// The closure of an image's imports, as values: every DLL that loading it
// needs, each once, where the loader found it, and the verdicts on it (how
// it fares, what the loader raises). The walk makes it; the printers read
// it, and need nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/LoadsInto.h"
#include "probe/Probe.h"
#include "rtl/String.h"

namespace deps {

using rtl::String;

// Where a DLL was found, in the loader's order.
enum class TFoundIn {
  Assembly,       // a side-by-side assembly's file: the activation context redirects the name
  KnownDlls,      // named by the system's KnownDLLs key (Windows)
  ImageFolder,    // beside the image whose closure is taken
  SystemFolder,   // System32 seen natively, or SysWOW64 for x86 (Windows)
  WindowsFolder,  // (Windows)
  PathFolder,     // a folder of PATH (Windows)
  SearchFolder,   // a folder named to search
  // An API-set name: with a schema, resolved to its host in the system
  // folder (Path); without one, the system resolves it, on every system.
  ApiSet,
  System,         // not found here, but Windows itself ships it (off Windows)
  Nowhere,        // not found
};

// A function that a DLL lacks; Delay when only delay-loaded imports want it.
struct TMissingFunction {
  std::string Function;  // its name, or "#" and its ordinal
  bool Delay = false;
  // The forwarder that sent the loader here, "b.dll!f -> c.f"; empty when
  // an import table asked for the function itself.
  std::string Forwarder = {};
  bool operator==(const TMissingFunction&) const = default;
};

struct TDependency {
  std::string Name;     // as the import table of NeededBy spells it
  String NeededBy;      // the first image in the walk that names it
  TFoundIn FoundIn = TFoundIn::Nowhere;
  String Path;          // the file, when one was found
  // Needed only through delay-loaded imports: the program starts without it.
  bool Delay = false;
  probe::TProbeResult Probe;  // of the file found; NoPath when none was
  // Why the file or its tables could not be read; empty when they could.
  std::string Error;
  bool Loads = false;   // into the kind of process
  std::vector<TMissingFunction> Missing;
  // The names from the image down to this DLL, as the walk first reached it:
  // the image's file name, then each DLL's name as its importer spells it.
  std::vector<std::string> Chain;
  // The forwarder that first brought the DLL in, "b.dll!f -> c.f" (NeededBy
  // is then b.dll); empty when an import table names the DLL.
  std::string Forwarder;
  // Why the DLL's own activation context cannot be made; empty when it can.
  std::string SideBySide;
  // Windows itself brings it (a known DLL, an API set, the system's, or a
  // file of a system folder): a program need not bring it along.
  bool FromWindows = false;
};

// How a dependency fares: a failure stops the program from starting; a
// warning (a delay-loaded DLL that fails) does not.
enum class TSeverity { Fine, Warning, Failure, Error };
TSeverity SeverityOf(const TDependency& ADependency);
bool IsFound(const TDependency& ADependency);
// An extension API set (ext-ms-…) that the system does not have: a warning.
bool IsAbsentExtension(const TDependency& ADependency);

// The NTSTATUS values with which the loader refuses to start a program
// ("NTSTATUS Values", [MS-ERREF] 2.3.1), and the exceptions that the
// delay-load helper raises when a delay-loaded call fails ("Exceptions
// (C/C++)": VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) and
// (…, ERROR_PROC_NOT_FOUND)).
namespace status {
inline constexpr std::uint32_t kInvalidImageFormat = 0xc000007b;  // STATUS_INVALID_IMAGE_FORMAT
inline constexpr std::uint32_t kDllNotFound = 0xc0000135;         // STATUS_DLL_NOT_FOUND
inline constexpr std::uint32_t kOrdinalNotFound = 0xc0000138;     // STATUS_ORDINAL_NOT_FOUND
inline constexpr std::uint32_t kEntryPointNotFound = 0xc0000139;  // STATUS_ENTRYPOINT_NOT_FOUND
inline constexpr std::uint32_t kSxsCantGenActCtx = 0xc0150002;    // STATUS_SXS_CANT_GEN_ACTCTX
inline constexpr std::uint32_t kDelayModNotFound = 0xc06d007e;    // the delay-load helper's LoadLibrary failure
inline constexpr std::uint32_t kDelayProcNotFound = 0xc06d007f;   // its GetProcAddress failure
}  // namespace status

// What the loader raises for a DLL that fails: the first of its refusals, as
// the loader meets them (the DLL, its activation context, its width, then
// the functions in the order they are imported). For a delay-loaded failure,
// what the call raises. None when the DLL loads whole, or could not be read.
std::optional<std::uint32_t> StatusOf(const TDependency& ADependency);

// One need in a closure: the image (From empty) or the dependency at From
// asks for the dependency at To, through its import table or, Forwarded,
// through a forwarder. Each pair once, in the order of the walk; Delay when
// only delay-loaded imports of From ask.
struct TNeed {
  std::optional<std::size_t> From;
  std::size_t To = 0;
  bool Delay = false;
  bool Forwarded = false;
};

struct TClosure {
  String Image;
  probe::TProbeResult ImageProbe;
  std::optional<probe::TProcessKind> Kind;  // the kind judged against
  bool ImageLoads = false;                   // the image itself, into Kind
  // The Windows release judged against by its own tables, as the records
  // name it ("7") and as people do ("Windows 7"), and the tables that
  // stood for it: texts that stay for the run. Empty when the system
  // judged is the running one or a Windows folder.
  std::string_view Target;
  std::string_view TargetName;
  std::string_view Tables;
  // Why the release refuses the program before any DLL: it asks for a
  // newer subsystem ("6.2, and Windows 7 is 6.1"); empty when it does not.
  std::string NewerSubsystem;
  std::string Error;  // the image could not be read, or loads into no kind
  // Why the image's activation context cannot be made; empty when it can.
  std::string SideBySide;
  std::vector<TDependency> Dependencies;     // in the order of the walk
  std::vector<TNeed> Needs;                  // who needs whom
};

// What the loader raises for the image itself: it is of the wrong kind, it
// asks for a newer subsystem, or its activation context cannot be made. None when it loads or could not be
// read.
std::optional<std::uint32_t> ImageStatusOf(const TClosure& AClosure);

// The grep-like status: 0 when everything loads; 1 when something does not
// (a delay-loaded failure alone does not count); 2 when something could not
// be read.
int ClosureStatus(const TClosure& AClosure);

}  // namespace deps
