#pragma once
// The work pool: threads that take tasks from one queue, the caller's
// thread among them. The caller runs a task itself rather than wait for
// one to end, so that one thread means no second thread and no hand-over at
// all. How many threads may work at once is the sizer's to say; a thread
// that the system will not start ends the growth, and the pool goes on with
// the threads it has.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/Sizer.h"

namespace tool {

struct TWalkNode;  // the walk's (Scan.h); the pool only hands it over

// Either a folder to list or a run of files to probe.
struct TTask {
  TWalkNode* Folder = nullptr;
  TWalkNode* Files = nullptr;
  std::size_t Count = 0;
};

class TPool {
 public:
  using TRunner = std::function<void(const TTask&)>;

  // AJobs threads, the caller's included (or as many as the system will
  // start), and up to AMaxJobs while the sizer allows; each runs ARun on
  // the tasks it takes, outside the lock.
  TPool(unsigned AJobs, unsigned AMaxJobs, TRunner ARun);
  // Stops: the tasks not yet taken are left, and the threads are joined.
  ~TPool();
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;

  // ATasks, in their order, before every task waiting. All or none: when
  // memory runs out, it throws with no task of ATasks queued.
  void AddFirst(const std::vector<TTask>& ATasks);
  // Takes the first task waiting and runs it on the caller's thread; false
  // when there was none, or as many threads as may work are working.
  bool RunOne();
  // Tasks finished so far.
  std::uint64_t Finished() const;
  // Returns once more than AFinished tasks are finished, or after ATimeout.
  void WaitPast(std::uint64_t AFinished, std::chrono::milliseconds ATimeout);
  // The threads of the pool, the caller's included.
  unsigned Threads() const;
  // The most threads that have run tasks at once.
  unsigned MostThreads() const;

 private:
  void Work();
  // Under the lock: a task waits, and this thread may work.
  bool MayTakeTask() const;
  // Under the lock: takes the first task, and counts this thread as working.
  TTask TakeTask();
  // Runs the task, then counts its end.
  void Run(const TTask& ATask);
  // Under the lock: one more worker, unless the system refuses it (false).
  bool StartWorker();
  // Under the lock: threads for as many as the sizer allows; one that
  // cannot be started ends the growth for good.
  void Grow();

  const TRunner FRun;
  mutable std::mutex FMutex;
  std::condition_variable FWorkToDo;
  std::condition_variable FTaskFinished;
  std::deque<TTask> FQueue;
  TSizer FSizer;
  // Changed under the lock; read without it by the printer, after each
  // result it takes.
  std::atomic<std::uint64_t> FFinished{0};
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
  unsigned FWorking = 0;  // threads running a task
  unsigned FMostWorking = 0;
};

}  // namespace tool
