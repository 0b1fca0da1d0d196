#pragma once
// The files of a run, each opened and read once: its probe and its tables,
// keyed by the file's identity, so that two paths to one file (a link, a
// name in another case) share one reading. Threads may ask at once: one of
// them reads a file, the others wait for it.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "probe/Imports.h"
#include "probe/Probe.h"
#include "probe/Resources.h"
#include "rtl/FileSystem.h"
#include "rtl/String.h"

namespace deps {

using rtl::String;

struct TFile {
  probe::TProbeResult Probe;
  probe::TImageTables Tables;
  // The names of the DLLs that Tables.Imports lists, in lower case, in its
  // order: as the walk knows them.
  std::vector<std::string> LowerNames;
  // Why the file or its tables could not be read; empty when they could.
  std::string Error;
  // Its manifest resources: a program's (ID 1) and a DLL's own (ID 2).
  probe::TManifestResources Manifests;
};

class TFileCache {
 public:
  // The file at APath, read the first time it is asked for. The result
  // lives as long as the cache.
  const TFile& Read(const String& APath);
  // The file at APath, from bytes the caller holds (standard input, say, or
  // a fuzzer's image), read now unless the path was read already.
  const TFile& Read(const String& APath, rtl::TStream& AStream);
  // The files read so far (two paths to one file count once).
  std::size_t FilesRead() const;

 private:
  struct TSlot {
    TFile File;
    bool Ready = false;
    TSlot* Same = nullptr;  // another path's reading of the same file
  };
  // The file at APath, or nothing, with why in AFile; never raises.
  static std::optional<rtl::TFileStream> Open(const String& APath, TFile& AFile);
  // Reads AStream's file into ASlot; never raises.
  static void Fill(TSlot& ASlot, rtl::TStream& AStream);
  const TFile& Await(TSlot& ASlot, std::unique_lock<std::mutex>& ALock);

  mutable std::mutex FLock;
  std::condition_variable FReady;
  std::unordered_map<String, TSlot*> FByPath;
  std::map<rtl::TFileIdentity, TSlot*> FByIdentity;
  std::vector<std::unique_ptr<TSlot>> FSlots;
  std::size_t FFiles = 0;
};

}  // namespace deps
