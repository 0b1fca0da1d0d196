#include "deps/Resolver.h"

#include <algorithm>
#include <memory>

#include "rtl/Exceptions.h"
#include "rtl/NameIndex.h"
#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

namespace deps {
namespace {

using probe::TProcessKind;

// A subsystem version as linkers write it: "6.1", "10.0".
std::string VersionText(std::uint16_t AMajor, std::uint16_t AMinor) {
  return std::to_string(AMajor) + "." + std::to_string(AMinor);
}

// The file name at the end of APath, as the system spells it.
std::string FileNameOf(const String& APath) { return rtl::ToSystemPath(String(rtl::ExtractFileName(APath))); }

}  // namespace

bool TDependencyResolver::LoadsInto(const TFile& AFile, TProcessKind AKind) const {
  if (!probe::IsVerdict(AFile.Probe) || !AFile.Probe.Machine || !AFile.Probe.Detail) return false;
  return probe::LoadsInto(*AFile.Probe.Machine, AFile.Probe.Magic, *AFile.Probe.Detail).Has(AKind);
}

std::optional<String> TDependencyResolver::InFolder(const String& AFolder, std::string_view ALowerName) {
  return FCache->Folders().FindFile(AFolder, ALowerName);
}

TDependencyResolver::TFound TDependencyResolver::Find(std::string_view ALowerName, const String& AImageFolder,
                                                      TProcessKind AKind, const TActivation& AContext,
                                                      const String& AImporter, TSearches& ASearches) {
  const std::string_view lower = ALowerName;
  const String& systemFolder = FOrder.SystemFolders[static_cast<std::size_t>(AKind)];
  const std::optional<TApiSetSchema>& schema = SchemaFor(AKind);
  if (IsApiSetName(lower) && !schema) {
    // A system without a schema to read: without a sysroot off Windows,
    // the system's API sets are taken on trust; a Windows before 7 has
    // none, and its loader looks for the name as for any other DLL.
    if (systemFolder.empty() && !FOrder.Target) return {TFoundIn::ApiSet, {}};
  } else if (IsApiSetName(lower)) {
    // "API set loader operation" (Microsoft Learn): the schema names the
    // host, which the loader then takes from the system folder. A set
    // that the schema does not name, or names with no host, is not there.
    // A set with one host for every importer is found once for the run.
    TApiSetEntry& entry = ApiSetOf(lower, AKind);
    if (entry.Found) return *entry.Found;
    const TApiSetSchema::TLookup set = schema->Find(lower, rtl::AsciiLower(FileNameOf(AImporter)));
    TFound found;
    if (set.Host.empty()) {
    } else if (FOrder.Target) {
      found = FromRelease(rtl::AsciiLower(set.Host), AKind);
      if (found.In != TFoundIn::Nowhere) found.In = TFoundIn::ApiSet;
    } else if (systemFolder.empty()) {
    } else if (auto path = InFolder(systemFolder, rtl::AsciiLower(set.Host))) {
      found = {TFoundIn::ApiSet, *path};
    }
    if (!entry.ByImporter) entry.Found = found;
    return found;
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

TDependencyResolver::TApiSetEntry& TDependencyResolver::ApiSetOf(std::string_view ALowerName, TProcessKind AKind) {
  auto [at, inserted] = FApiSets[static_cast<std::size_t>(AKind)].try_emplace(ALowerName);
  if (inserted) at->second.ByImporter = SchemaFor(AKind)->Find(ALowerName).ByImporter;
  return at->second;
}

const std::optional<TApiSetSchema>& TDependencyResolver::SchemaFor(TProcessKind AKind) const {
  if (FOrder.Target) return TReleaseTables::Of(*FOrder.Target).ApiSets(AKind != TProcessKind::X86);
  return FOrder.ApiSets;
}

TDependencyResolver::TFound TDependencyResolver::FromRelease(std::string_view ALowerName, TProcessKind AKind) {
  const bool x64 = AKind != TProcessKind::X86;
  const TReleaseTables& tables = TReleaseTables::Of(*FOrder.Target);
  if (!tables.Ships(ALowerName, x64)) return {};
  return {TFoundIn::System, {}, tables.File(ALowerName, x64)};
}

TDependencyResolver::TFound TDependencyResolver::Search(std::string_view ALowerName, const String& AImageFolder,
                                                        TProcessKind AKind) {
  const String& systemFolder = FOrder.SystemFolders[static_cast<std::size_t>(AKind)];
  const bool known =
      std::find(FOrder.KnownDlls.begin(), FOrder.KnownDlls.end(), ALowerName) != FOrder.KnownDlls.end();
  if (known && !systemFolder.empty()) {
    if (auto path = InFolder(systemFolder, ALowerName)) return {TFoundIn::KnownDlls, *path};
  }
  if (known && FOrder.Target) {
    if (TFound found = FromRelease(ALowerName, AKind); found.In != TFoundIn::Nowhere) return found;
  }

  std::vector<std::pair<TFoundIn, const String*>> folders{{TFoundIn::ImageFolder, &AImageFolder}};
  if (!systemFolder.empty()) folders.push_back({TFoundIn::SystemFolder, &systemFolder});
  if (!FOrder.WindowsFolder.empty()) folders.push_back({TFoundIn::WindowsFolder, &FOrder.WindowsFolder});
  for (const String& folder : FOrder.PathFolders) {
    folders.push_back({TFoundIn::PathFolder, &SeenBy(FOrder, folder, AKind)});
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
  if (FOrder.Target) return FromRelease(ALowerName, AKind);
  if (FOrder.WindowsShipsIsSystem && IsWindowsSystemDll(ALowerName)) return {TFoundIn::System, {}};
  return {};
}

TDependencyResolver::TSearches& TDependencyResolver::SearchesFor(const String& AImageFolder, TProcessKind AKind) {
  // A walk takes the images of one folder one after another: its searches
  // are the last ones, found again without hashing the folder's path.
  if (!FLastSearches || FLastSearches->first != AImageFolder) FLastSearches = &*FSearches.try_emplace(AImageFolder).first;
  return FLastSearches->second[static_cast<std::size_t>(AKind)];
}

const TBindings::TForwarding& TBindings::ForwardingOf(const void* AExport, std::string_view AForwarder) {
  // Many import tables name one forwarder: read once for them all.
  auto [at, inserted] = FForwardings.try_emplace(AExport);
  TForwarding& forwarding = at->second;
  if (inserted) {
    forwarding.Forwarder = std::string(AForwarder);
    forwarding.Target = probe::ParseForwarder(forwarding.Forwarder);
    if (forwarding.Target) {
      forwarding.TargetDll = rtl::AsciiLower(forwarding.Target->Dll);
      std::string target = forwarding.TargetDll;
      target.append(1, '\0').append(probe::FunctionText(forwarding.Target->Function));
      const auto number = static_cast<std::uint32_t>(FTargets.size());
      forwarding.Followed = FTargets.try_emplace(std::move(target), number).first->second;
    }
  }
  return forwarding;
}

TBindings::TBinding TBindings::BindingOf(std::span<const probe::TImportedFunction> AFunctions, const TFile& ADll) {
  if (ADll.OfRelease) return ReleaseBindingOf(AFunctions, *ADll.OfRelease);
  TBinding binding;
  for (const probe::TImportedFunction& function : AFunctions) {
    const probe::TExport* entry = ADll.Tables.Exports.Find(function);
    if (entry && entry->Forwarder.empty()) continue;
    if (entry) {
      binding.Unbound.push_back({&function, &ForwardingOf(entry, entry->Forwarder)});
    } else {
      binding.Unbound.push_back({&function, nullptr, probe::FunctionText(function)});
    }
  }
  return binding;
}

TBindings::TBinding TBindings::ReleaseBindingOf(std::span<const probe::TImportedFunction> AFunctions,
                                                const TFile::TOfRelease& ADll) {
  const auto [at, inserted] = FPlacesAt.Insert(reinterpret_cast<std::uintptr_t>(AFunctions.data()),
                                               reinterpret_cast<std::uintptr_t>(ADll.Exports),
                                               static_cast<std::uint32_t>(FPlaces.size()));
  if (inserted) {
    std::vector<TReleaseExports::TPlace>& places = FPlaces.emplace_back();
    places.reserve(AFunctions.size());
    for (const probe::TImportedFunction& function : AFunctions) places.push_back(ADll.Exports->Find(function));
  }
  const std::vector<TReleaseExports::TPlace>& places = FPlaces[at];
  TBinding binding;
  for (std::size_t i = 0; i < AFunctions.size(); ++i) {
    const std::optional<std::string_view> forwarder = ADll.Exports->In(places[i], ADll.Release, ADll.X64);
    if (forwarder && forwarder->empty()) continue;
    // A release's texts live as long as the program: the forwarder's text
    // names the export.
    if (forwarder) {
      binding.Unbound.push_back({&AFunctions[i], &ForwardingOf(forwarder->data(), *forwarder)});
    } else {
      binding.Unbound.push_back({&AFunctions[i], nullptr, probe::FunctionText(AFunctions[i])});
    }
  }
  return binding;
}

const TBindings::TBinding& TBindings::Bind(std::span<const probe::TImportedFunction> AFunctions,
                                           const TFile& ADll) {
  const auto functions = reinterpret_cast<std::uintptr_t>(AFunctions.data());
  const auto dll = reinterpret_cast<std::uintptr_t>(&ADll);
  const auto [at, inserted] = FBindingAt.Insert(functions, dll, static_cast<std::uint32_t>(FBindings.size()));
  // Most imports bind whole: the table says so itself, with no binding of
  // their own to read each time they are met again.
  static const TBinding kWhole;
  if (!inserted) return at == kBoundWhole ? kWhole : FBindings[at];
  TBinding binding = BindingOf(AFunctions, ADll);
  if (binding.Unbound.empty()) {
    FBindingAt.Set(functions, dll, kBoundWhole);
    return kWhole;
  }
  return FBindings.emplace_back(std::move(binding));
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

  // The importer's path; for a DLL of a release, which has none, its name.
  String PathOf(const TStep& AStep) const {
    if (!AStep.Dependency) return FClosure.Image;
    const TDependency& dependency = FClosure.Dependencies[*AStep.Dependency];
    return dependency.Path.empty() ? rtl::FromUtf8(dependency.Name) : dependency.Path;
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
    const TBindings::TBinding& binding = FResolver.FBindings->Bind(AFunctions, *file);
    // Room at once for what it may lack: an old release lacks dozens of a
    // DLL's functions at a time.
    if (!binding.Unbound.empty()) {
      std::vector<TMissingFunction>& missing = FClosure.Dependencies[index].Missing;
      missing.reserve(missing.size() + binding.Unbound.size());
    }
    for (const TBindings::TUnbound& unbound : binding.Unbound) {
      const probe::TImportedFunction& function = *unbound.Function;
      const TBindings::TForwarding* forwarding = unbound.Forwarding;
      if (!forwarding || !forwarding->Target) {
        // Not exported, or forwarded to nothing the loader can name.
        if (forwarding) {
          Lacks(index, probe::FunctionText(function), delay,
                ForwarderText(dependency.Name, function, forwarding->Forwarder));
        } else {
          Lacks(index, unbound.Text, delay, ForwarderText(AForward));
        }
        continue;
      }
      // "Exported functions that are really forwarders" (The Old New
      // Thing): the loader loads the target DLL and binds the function
      // there. Each target once for each way it is needed, which also
      // ends a chain of forwarders that loops.
      const std::uint8_t way = delay ? 2 : 1;
      std::uint8_t& followed = Followed(forwarding->Followed);
      if (followed & way) continue;
      followed |= way;
      FForwards.push_back({TStep{file, delay, index}, &function, &forwarding->Forwarder, &*forwarding->Target,
                           &forwarding->TargetDll});
    }
  }

  // The ways the forward target numbered ATarget was followed: a closure
  // follows a few, of the thousands that a run numbers.
  std::uint8_t& Followed(std::uint32_t ATarget) {
    for (auto& [target, ways] : FFollowed) {
      if (target == ATarget) return ways;
    }
    return FFollowed.emplace_back(ATarget, std::uint8_t{0}).second;
  }

  // The name that the walk knows a DLL by, in lower case. An API set that
  // the schema sends elsewhere for this importer is another DLL to it.
  // ALowerName: the name in lower case, a view into the run's files or
  // bindings; so is the key, or into the walk's own keys.
  std::string_view KeyOf(std::string_view ALowerName, const TStep& AImporter) {
    const std::optional<TApiSetSchema>& schema = FResolver.SchemaFor(FKind);
    if (!schema || !IsApiSetName(ALowerName)) return ALowerName;
    // Most sets have one host for every importer.
    if (!FResolver.ApiSetOf(ALowerName, FKind).ByImporter) return ALowerName;
    // A set with exceptions: what it is to each importer, by the importer's
    // file name, worked out once for the run.
    FKey.assign(ALowerName).append(1, '|').append(ImporterName(AImporter));
    auto [key, added] = FResolver.FSetKeys[static_cast<std::size_t>(FKind)].try_emplace(FKey, ALowerName);
    if (added) {
      const std::string_view importer = std::string_view(key->first).substr(ALowerName.size() + 1);
      if (schema->Find(ALowerName, importer).Host != schema->Find(ALowerName).Host) key->second = key->first;
    }
    return key->second;
  }

  // The file name of AStep's image in lower case, as API set schemas name
  // importers; made once for each.
  const std::string& ImporterName(const TStep& AStep) {
    const std::size_t at = AStep.Dependency ? *AStep.Dependency + 1 : 0;
    if (FImporterNames.size() <= at) FImporterNames.resize(at + 1);
    std::optional<std::string>& name = FImporterNames[at];
    if (!name) name = rtl::AsciiLower(FileNameOf(PathOf(AStep)));
    return *name;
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
    dependency.FromWindows = WindowsShips(dependency, FResolver.FOrder);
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
      // The system's own DLLs load into every process of the system. A
      // release's come with their exports alone, to bind against: their
      // own imports are the release's business.
      dependency.Loads = found.In == TFoundIn::ApiSet || found.In == TFoundIn::System;
      file = found.File;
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
  std::vector<std::pair<std::uint32_t, std::uint8_t>> FFollowed;
  TPairTable FNeedAt;  // (from + 1, to) to its place in Needs
  std::vector<const TFile*> FFileOf;  // of each dependency: its file, when one was found
  // By dependency index + 1 (0: the image), the importer's name as
  // ImporterName makes it; and room for a key of FSetKeys.
  std::vector<std::optional<std::string>> FImporterNames;
  std::string FKey;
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
  if (FOrder.Target) {
    const TReleaseInfo& release = InfoOf(*FOrder.Target);
    closure.Target = release.Short;
    closure.TargetName = release.Name;
    if (*closure.Kind != TProcessKind::X86 && *closure.Kind != TProcessKind::X64) {
      closure.Error = "the Windows releases' tables are of x86 and x64 Windows, not of " +
                      std::string(probe::ProcessKindName(*closure.Kind)) + " processes";
      return closure;
    }
    closure.Tables = ReleaseTablesText(*FOrder.Target, *closure.Kind == TProcessKind::X64);
    // The system refuses to make a process of a program that asks for a
    // newer subsystem than its own, before any DLL is looked for.
    const probe::TImageDetail& detail = *root.Probe.Detail;
    const auto asked = std::pair(detail.SubsystemMajor, detail.SubsystemMinor);
    if (!detail.Dll && asked > std::pair(release.SubsystemMajor, release.SubsystemMinor)) {
      closure.NewerSubsystem = VersionText(asked.first, asked.second) + ", and " + std::string(release.Name) +
                               " is " + VersionText(release.SubsystemMajor, release.SubsystemMinor);
      return closure;
    }
  }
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
