#pragma once
// The walk that takes closures: each DLL that an image needs, found where
// the loader would find it (the search order, the activation contexts) and
// judged against the kind of process it must load into.

#include <array>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deps/ApiSet.h"
#include "deps/Closure.h"
#include "deps/Files.h"
#include "deps/PairTable.h"
#include "deps/SearchOrder.h"
#include "deps/SideBySide.h"
#include "probe/Imports.h"
#include "probe/LoadsInto.h"
#include "probe/Probe.h"
#include "rtl/String.h"

namespace deps {

// How the functions of one import table's entry bind in a DLL: those that
// do not bind by the DLL's own export, because it lacks them or forwards
// them. A binding depends on the two tables alone, so that the walks of a
// run share them, whatever system each judges against.
class TBindings {
 public:
  // What an export that forwards says, worked out once for the run.
  struct TForwarding {
    std::string Forwarder;                        // the export's text
    std::optional<probe::TForwardTarget> Target;  // where, when the loader can follow it
    // The target's DLL in lower case; and the target as a closure follows
    // it once, by that DLL and its function, numbered for the run.
    std::string TargetDll = {};
    std::uint32_t Followed = 0;
  };
  struct TUnbound {
    const probe::TImportedFunction* Function;
    const TForwarding* Forwarding;  // null when the DLL lacks the function
    std::string Text = {};          // the function as people write it, when the DLL lacks it
  };
  struct TBinding {
    std::vector<TUnbound> Unbound;
  };
  // AFunctions' binding in ADll, worked out once for the run.
  const TBinding& Bind(std::span<const probe::TImportedFunction> AFunctions, const TFile& ADll);
  // The forward targets numbered so far.
  std::size_t Targets() const { return FTargets.size(); }

 private:
  TBinding BindingOf(std::span<const probe::TImportedFunction> AFunctions, const TFile& ADll);
  // The same for a DLL of a release's tables: each function looked up once
  // for every release, which then answers for itself.
  TBinding ReleaseBindingOf(std::span<const probe::TImportedFunction> AFunctions, const TFile::TOfRelease& ADll);
  // What AExport's forwarder AForwarder says, read once for the run; AExport
  // names the export (a table's entry, or a release's text of it).
  const TForwarding& ForwardingOf(const void* AExport, std::string_view AForwarder);

  // The bindings worked out, and where each is, by its import's functions
  // and the DLL; kBoundWhole where every function binds by the DLL's own
  // export.
  static constexpr std::uint32_t kBoundWhole = ~std::uint32_t{0};
  std::deque<TBinding> FBindings;
  TPairTable FBindingAt;
  // Each forward target that a binding names, its number: Followed.
  std::unordered_map<std::string, std::uint32_t> FTargets;
  // By export: what each forwarding export that a binding met says.
  std::unordered_map<const void*, TForwarding> FForwardings;
  // Where each function of an import table's entry stands in a release
  // DLL's exports, by the entry's functions and the DLL.
  std::deque<std::vector<TReleaseExports::TPlace>> FPlaces;
  TPairTable FPlacesAt;
};

// Takes closures, reading each file once however many images and
// dependencies name it: through a cache of its own, or one that the run
// shares with the walk that found the images; and binding each import
// table once, through bindings of its own or the run's.
class TDependencyResolver {
 public:
  explicit TDependencyResolver(TSearchOrder AOrder, TFileCache* ACache = nullptr, TBindings* ABindings = nullptr)
      : FOrder(std::move(AOrder)),
        FCache(ACache ? ACache : &FOwnCache),
        FBindings(ABindings ? ABindings : &FOwnBindings),
        FSideBySide(FOrder.FromSysroot || FOrder.Target ? TAssemblySource::WindowsFolder
                                                        : TAssemblySource::RunningSystem,
                    FOrder.WinSxS, *FCache, FCache->Folders()) {}
  TDependencyResolver(const TDependencyResolver&) = delete;
  TDependencyResolver& operator=(const TDependencyResolver&) = delete;

  // The closure of the image at AImage for AKind; for the kind that the
  // image runs in natively when AKind is absent.
  TClosure Resolve(const String& AImage, std::optional<probe::TProcessKind> AKind = std::nullopt);

  // Files read so far: each once.
  std::size_t FilesRead() const { return FCache->FilesRead(); }
  const TSearchOrder& Order() const { return FOrder; }

 private:
  struct TFound {
    TFoundIn In = TFoundIn::Nowhere;
    String Path;
    // When the search read it already; for a DLL of a release (no Path),
    // its exports, when the release's tables hold them.
    const TFile* File = nullptr;
  };
  struct TStep;
  class TWalk;

  const TFile& Read(const String& APath) { return FCache->Read(APath); }
  bool LoadsInto(const TFile& AFile, probe::TProcessKind AKind) const;
  std::optional<String> InFolder(const String& AFolder, std::string_view ALowerName);
  // By image folder and kind: each DLL name, in lower case, to where the
  // search for it ends when no activation context redirects it. The names
  // are views into the run's files and bindings, which stay.
  using TSearches = std::unordered_map<std::string_view, TFound>;
  // By image folder, its searches for each kind.
  using TFolderSearches = std::unordered_map<String, std::array<TSearches, std::size(probe::kProcessKinds)>>;
  TSearches& SearchesFor(const String& AImageFolder, probe::TProcessKind AKind);
  // AContext: the activation context that governs the importer's imports;
  // AImporter: the importer's path, whose file name an API set schema may
  // hold exceptions for. ASearches: SearchesFor the image folder and kind.
  // ALowerName: the DLL's name in lower case, as TSearches keeps it.
  TFound Find(std::string_view ALowerName, const String& AImageFolder, probe::TProcessKind AKind,
              const TActivation& AContext, const String& AImporter, TSearches& ASearches);
  // The known DLLs, then the folders, in the loader's order.
  TFound Search(std::string_view ALowerName, const String& AImageFolder, probe::TProcessKind AKind);
  // An API set as the schema has it for a process of AKind: whether it
  // has hosts for particular importers; when it has not, where it is
  // found, once that is known.
  struct TApiSetEntry {
    bool ByImporter = false;
    std::optional<TFound> Found;
  };
  TApiSetEntry& ApiSetOf(std::string_view ALowerName, probe::TProcessKind AKind);
  // The API set schema that a process of AKind reads.
  const std::optional<TApiSetSchema>& SchemaFor(probe::TProcessKind AKind) const;
  // The target release's DLL ALowerName as a process of AKind sees it: the
  // system's, with its exports as a file's when the tables hold them.
  TFound FromRelease(std::string_view ALowerName, probe::TProcessKind AKind);

  TSearchOrder FOrder;
  TFileCache FOwnCache;
  TFileCache* FCache;
  TBindings FOwnBindings;
  TBindings* FBindings;
  TSideBySide FSideBySide;
  TFolderSearches FSearches;
  TFolderSearches::value_type* FLastSearches = nullptr;  // the folder asked for last
  // By kind, for each API set with exceptions and each importer (the set's
  // name, "|" and the importer's file name), the key by which a walk knows
  // the set: its name, or for an importer that the schema sends elsewhere,
  // the key itself.
  std::array<std::unordered_map<std::string, std::string_view>, std::size(probe::kProcessKinds)> FSetKeys;
  // By kind, each API set's name (a view into the run's files or bindings)
  // and what the schema says of it.
  std::array<std::unordered_map<std::string_view, TApiSetEntry>, std::size(probe::kProcessKinds)> FApiSets;
};

}  // namespace deps
