#pragma once
// The workers: a pool of threads that lists folders and probes files, and
// hands the results back strictly in the order of the arguments and of the
// walk, whatever the number of threads and whichever finishes first. The
// thread that takes the results is one of the pool: rather than wait for
// the next result, it does the next task itself, so that one job means no
// second thread and no hand-over at all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "probe/Probe.h"
#include "rtl/String.h"

namespace tool {

using rtl::String;

// One result, in output order.
struct TEntry {
  String Path;
  bool Named = false;     // given on the command line, not found by a walk
  bool IsFolder = false;  // a folder that could not be walked whole: Error says why
  probe::TProbeResult Result;
  String Error;           // the file could not be opened, or the folder read
};

// The threads that work when -j is not given.
unsigned DefaultJobs();

struct TScanSettings {
  unsigned Jobs = 1;  // threads that work, the caller's included
  bool Recursive = false;  // folders named are walked
  bool WithDetail = false;
  // Runs on a worker once a folder is listed, before its files are probed:
  // lets a test change the tree at that very moment.
  std::function<void(const String& AFolder)> AfterListing;
};

class TScan {
 public:
  TScan(std::vector<String> APaths, TScanSettings ASettings);
  ~TScan();
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;

  enum class TStep { Entry, Pending, End };
  // The next result in order when it is ready (Entry), Pending when it is
  // not yet and no task is left to do here, End after the last. While the
  // next result is not ready, runs tasks that are waiting.
  TStep TryNext(TEntry& AEntry);
  // Returns once more results may be ready, or after ATimeout.
  void Wait(std::chrono::milliseconds ATimeout);
  // Files probed so far, in any order.
  std::uint64_t FilesProbed() const { return FFilesProbed.load(std::memory_order_relaxed); }

 private:
  struct TNode {
    TEntry Entry;
    bool Walk = false;  // a folder to list
    std::atomic<bool> Ready{false};
    // Of a walked folder, in order; one block, allocated once.
    std::unique_ptr<TNode[]> Children;
    std::size_t ChildCount = 0;
  };
  // Either a folder to list or a run of files to probe.
  struct TTask {
    TNode* Folder = nullptr;
    TNode* Files = nullptr;
    std::size_t Count = 0;
  };

  void Work();
  // Takes the first task waiting and runs it; false when there was none.
  bool RunOneTask();
  void Run(const TTask& ATask);
  void List(TNode& AFolder);
  void Probe(const TTask& ATask);
  // The tasks for AChildren, in their order.
  static std::vector<TTask> TasksFor(TNode& AFolder);
  void Done();

  TScanSettings FSettings;
  TNode FRoot;
  std::atomic<std::uint64_t> FFilesProbed{0};

  std::mutex FMutex;
  std::condition_variable FWorkToDo;
  std::condition_variable FResultsReady;
  std::deque<TTask> FQueue;
  std::uint64_t FGeneration = 0;  // counts finished tasks
  std::uint64_t FSeenGeneration = 0;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;

  // Where the printer stands: the folders it is inside, each with the index
  // of its next child.
  std::vector<std::pair<TNode*, std::size_t>> FCursor;
};

}  // namespace tool
