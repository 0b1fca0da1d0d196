#include "tools/Scan.h"

#include <algorithm>
#include <exception>
#include <new>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "tools/StdInput.h"
#include "tools/Walker.h"

namespace tool {
namespace {

// What a worker met, as the text of that entry's error: nothing a worker
// meets may end the process.
String ExceptionText(std::exception_ptr AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const rtl::EFOpenError& error) {
    // The window's message names the path again; the tool's line has it first.
    return rtl::SysErrorMessage(error.ErrorCode());
  } catch (const rtl::Exception& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    return u"Out of memory";
  } catch (const std::exception& error) {
    return rtl::FromUtf8(error.what());
  } catch (...) {
    return u"Unknown error";
  }
}

// Files per task: enough to make the queue's lock cheap per file, few enough
// that results reach the printer, and the threads share a folder, steadily.
constexpr std::size_t kFilesPerTask = 32;

}  // namespace

unsigned DefaultJobs() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores * 8, 16u, 64u);
}

TScan::TScan(std::vector<String> APaths, TScanSettings ASettings)
    : FSettings(std::move(ASettings)) {
  FRoot.Children = std::make_unique<TNode[]>(APaths.size());
  FRoot.ChildCount = APaths.size();
  for (std::size_t i = 0; i < APaths.size(); ++i) {
    TNode& node = FRoot.Children[i];
    node.Walk = FSettings.Recursive && !IsStandardInput(APaths[i]) && IsFolder(APaths[i]);
    node.Entry.Path = std::move(APaths[i]);
    node.Entry.Named = true;
  }
  FRoot.Ready = true;
  const std::vector<TTask> tasks = TasksFor(FRoot);
  FQueue.assign(tasks.begin(), tasks.end());
  FCursor.push_back({&FRoot, 0});
  for (unsigned i = 1; i < FSettings.Jobs; ++i) FWorkers.emplace_back([this] { Work(); });
}

TScan::~TScan() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWorkToDo.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

std::vector<TScan::TTask> TScan::TasksFor(TNode& AFolder) {
  std::vector<TTask> tasks;
  TNode* const children = AFolder.Children.get();
  for (std::size_t i = 0; i < AFolder.ChildCount;) {
    if (children[i].Walk) {
      tasks.push_back({&children[i], nullptr, 0});
      ++i;
      continue;
    }
    std::size_t count = 0;
    while (i + count < AFolder.ChildCount && count < kFilesPerTask && !children[i + count].Walk) ++count;
    tasks.push_back({nullptr, &children[i], count});
    i += count;
  }
  return tasks;
}

void TScan::Work() {
  for (;;) {
    TTask task;
    {
      std::unique_lock lock(FMutex);
      FWorkToDo.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;
      task = FQueue.front();
      FQueue.pop_front();
    }
    Run(task);
  }
}

bool TScan::RunOneTask() {
  TTask task;
  {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) return false;
    task = FQueue.front();
    FQueue.pop_front();
  }
  Run(task);
  return true;
}

void TScan::Run(const TTask& ATask) {
  if (ATask.Folder != nullptr) {
    List(*ATask.Folder);
  } else {
    Probe(ATask);
  }
  Done();
}

void TScan::List(TNode& AFolder) {
  AFolder.Entry.IsFolder = true;
  std::vector<TTask> tasks;
  try {
    TListing listing = ListFolder(AFolder.Entry.Path);
    if (FSettings.AfterListing) FSettings.AfterListing(AFolder.Entry.Path);
    AFolder.Entry.Error = std::move(listing.Error);
    AFolder.Children = std::make_unique<TNode[]>(listing.Entries.size());
    AFolder.ChildCount = listing.Entries.size();
    for (std::size_t i = 0; i < listing.Entries.size(); ++i) {
      AFolder.Children[i].Entry.Path = std::move(listing.Entries[i].Path);
      AFolder.Children[i].Walk = listing.Entries[i].IsFolder;
    }
    tasks = TasksFor(AFolder);
  } catch (...) {
    // The folder's error, and nothing of it walked.
    AFolder.Entry.Error = ExceptionText(std::current_exception());
    AFolder.Children.reset();
    AFolder.ChildCount = 0;
    tasks.clear();
  }
  {
    // At the front, in order: the walk goes depth first, as the printer
    // does, so that results reach it early and the queue stays short.
    std::lock_guard lock(FMutex);
    FQueue.insert(FQueue.begin(), tasks.begin(), tasks.end());
  }
  FWorkToDo.notify_all();
  AFolder.Ready.store(true, std::memory_order_release);
}

void TScan::Probe(const TTask& ATask) {
  for (std::size_t i = 0; i < ATask.Count; ++i) {
    TNode& node = ATask.Files[i];
    try {
      if (node.Entry.Named && IsStandardInput(node.Entry.Path)) {
        ProbeStandardInput(node.Entry, FSettings.WithDetail);
      } else {
        node.Entry.Result = probe::ProbeFileResult(node.Entry.Path, FSettings.WithDetail);
      }
    } catch (...) {
      node.Entry.Error = ExceptionText(std::current_exception());
    }
    FFilesProbed.fetch_add(1, std::memory_order_relaxed);
    // The last touch of the node: once ready, the printer may free it.
    node.Ready.store(true, std::memory_order_release);
  }
}

void TScan::Done() {
  {
    std::lock_guard lock(FMutex);
    ++FGeneration;
  }
  FResultsReady.notify_all();
}

TScan::TStep TScan::TryNext(TEntry& AEntry) {
  {
    std::lock_guard lock(FMutex);
    FSeenGeneration = FGeneration;
  }
  while (!FCursor.empty()) {
    auto& [folder, index] = FCursor.back();
    if (index == folder->ChildCount) {
      // Printed whole: its nodes are of no more use.
      folder->Children.reset();
      folder->ChildCount = 0;
      FCursor.pop_back();
      continue;
    }
    TNode* node = &folder->Children[index];
    if (!node->Ready.load(std::memory_order_acquire)) {
      if (RunOneTask()) continue;
      return TStep::Pending;
    }
    ++index;
    if (node->Walk) {
      FCursor.push_back({node, 0});
      if (node->Entry.Error.empty()) continue;
      AEntry = node->Entry;  // the folder's error, before what could be read of it
      return TStep::Entry;
    }
    AEntry = std::move(node->Entry);
    return TStep::Entry;
  }
  return TStep::End;
}

void TScan::Wait(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FMutex);
  FResultsReady.wait_for(lock, ATimeout, [this] { return FGeneration != FSeenGeneration; });
}

}  // namespace tool
