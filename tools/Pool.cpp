#include "tools/Pool.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#endif

namespace tool {
namespace {

using Clock = TSizer::Clock;

// Under a limit on the address space (containers and batch systems set
// one), threads started until the system refuses one would take it all,
// and the next listing could not be kept. So threads start only when the
// address space has room for them and, beside them, for the work.
//
// What a thread takes: its stack (8 MiB, the usual RLIMIT_STACK, which
// glibc gives each thread), and the malloc arena that glibc makes for a new
// thread at its first allocation (64 MiB reserved). The arena comes later,
// so the room of all the threads about to start is counted at once.
// Windows reserves 1 MiB of stack and makes no arena.
#ifdef _WIN32
constexpr std::size_t kThreadRoom = std::size_t{1} << 20;
#else
constexpr std::size_t kThreadRoom = std::size_t{72} << 20;
#endif
constexpr std::size_t kWorkRoom = std::size_t{64} << 20;

// The address space has room for AThreads more threads and the work: a block
// of that size reserved and given back at once, which costs no memory.
bool HasRoomFor(unsigned AThreads) {
  const std::size_t size = AThreads * kThreadRoom + kWorkRoom;
#ifdef _WIN32
  void* const room = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (room == nullptr) return false;
  ::VirtualFree(room, 0, MEM_RELEASE);
#else
  void* const room =
      ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  ::munmap(room, size);
#endif
  return true;
}

}  // namespace

TPool::TPool(unsigned AJobs, unsigned AMaxJobs, TRunner ARun)
    : FRun(std::move(ARun)), FSizer(AJobs, AMaxJobs) {
  std::lock_guard lock(FMutex);
  Grow();
}

TPool::~TPool() {
  std::vector<std::thread> workers;
  {
    // Once stopping, no thread is added: the workers taken here are all.
    std::lock_guard lock(FMutex);
    FStopping = true;
    workers.swap(FWorkers);
  }
  FWorkToDo.notify_all();
  for (std::thread& worker : workers) worker.join();
}

bool TPool::StartWorker() {
#ifndef _WIN32
  // The thread is born with the signals blocked, and so never runs the
  // handler that clears the progress line beside the printer's own write.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
#endif
  bool started = true;
  try {
    FWorkers.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // No memory for its stack, or the system's limit on threads.
    started = false;
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
  return started;
}

void TPool::Grow() {
  if (FStopping) return;
  const unsigned threads = static_cast<unsigned>(FWorkers.size()) + 1;
  const unsigned wanted = FSizer.Allowed() - std::min(FSizer.Allowed(), threads);
  // As many of them as there is room for, counted together.
  unsigned room = wanted;
  while (room > 0 && !HasRoomFor(room)) room /= 2;
  for (unsigned i = 0; i < wanted; ++i) {
    if (i < room && StartWorker()) continue;
    // What could be started is all there will be: the pool goes on with it.
    FSizer.Cap(static_cast<unsigned>(FWorkers.size()) + 1);
    return;
  }
}

void TPool::AddFirst(const std::vector<TTask>& ATasks) {
  // A deque's insert that throws, other than in a copy of an element, has
  // no effect; and a task's copy cannot throw.
  static_assert(std::is_nothrow_copy_constructible_v<TTask>);
  {
    std::lock_guard lock(FMutex);
    FQueue.insert(FQueue.begin(), ATasks.begin(), ATasks.end());
  }
  FWorkToDo.notify_all();
}

bool TPool::MayTakeTask() const { return !FQueue.empty() && FWorking < FSizer.Allowed(); }

TTask TPool::TakeTask() {
  const TTask task = FQueue.front();
  FQueue.pop_front();
  FMostWorking = std::max(FMostWorking, ++FWorking);
  return task;
}

void TPool::Work() {
  for (;;) {
    TTask task;
    {
      std::unique_lock lock(FMutex);
      FWorkToDo.wait(lock, [this] { return FStopping || MayTakeTask(); });
      if (FStopping) return;
      task = TakeTask();
    }
    Run(task);
  }
}

bool TPool::RunOne() {
  TTask task;
  {
    std::lock_guard lock(FMutex);
    if (!MayTakeTask()) return false;
    task = TakeTask();
  }
  Run(task);
  return true;
}

void TPool::Run(const TTask& ATask) {
  const bool sized = FSizer.Active();
  const auto start = sized ? Clock::now() : Clock::time_point();
  FRun(ATask);
  const auto end = sized ? Clock::now() : Clock::time_point();
  bool wake = false;
  {
    std::lock_guard lock(FMutex);
    --FWorking;
    // Released: whoever reads the new count sees what the task wrote.
    FFinished.store(FFinished.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (sized && FSizer.Count(start, end, ATask.Folder != nullptr ? 1 : ATask.Count)) {
      Grow();
      FWorkToDo.notify_all();
    }
    // The caller, back to its own work, leaves its place to a waiting thread.
    wake = MayTakeTask();
  }
  FTaskFinished.notify_all();
  if (wake) FWorkToDo.notify_one();
}

std::uint64_t TPool::Finished() const { return FFinished.load(std::memory_order_acquire); }

void TPool::WaitPast(std::uint64_t AFinished, std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FMutex);
  FTaskFinished.wait_for(lock, ATimeout, [&] { return FFinished != AFinished; });
}

unsigned TPool::Threads() const {
  std::lock_guard lock(FMutex);
  return static_cast<unsigned>(FWorkers.size()) + 1;
}

unsigned TPool::MostThreads() const {
  std::lock_guard lock(FMutex);
  return FMostWorking;
}

}  // namespace tool
