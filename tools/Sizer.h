#pragma once
// The sizer: how many of the pool's threads may work at once. On a warm
// cache the work is the processor's, and one thread per core is the
// fastest; on a cold disk each thread spends most of its time waiting for a
// read, and the disk is fastest with many reads waiting at once. The sizer
// looks at the reads and at the processor, window after window, and allows
// more threads, or fewer; its rule, and the figures that chose it, are in
// Sizer.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tool {

// When -j is not given: the threads that work at first (one per core), and
// the most that may work while the reads wait on the disk.
unsigned DefaultJobs();
unsigned DefaultMaxJobs();

class TSizer {
 public:
  using Clock = std::chrono::steady_clock;

  // What the sizer reads of the process: its processor time, every
  // thread's, and the blocks read from the disk so far (none on Windows).
  struct TReadings {
    std::chrono::nanoseconds Cpu{0};
    std::uint64_t DiskReads = 0;
  };
  using TReader = TReadings (*)();
  static TReadings ReadProcess();

  // AJobs may work at first, and the number stays between AJobs and
  // AMaxJobs. AReader: a test's readings in place of the process's.
  TSizer(unsigned AJobs, unsigned AMaxJobs, TReader AReader = ReadProcess);
  // The number can change: AMaxJobs is above AJobs. Fixed at the start.
  bool Active() const { return FActive; }
  unsigned Allowed() const { return FAllowed; }

  // A task over AFiles files (a listing counts as one) ran from AStart to
  // AEnd. At the end of a window, the sizer decides: true when Allowed
  // changed. Only when Active.
  bool Count(Clock::time_point AStart, Clock::time_point AEnd, std::size_t AFiles);
  // No more than AThreads threads can be had: the number stays at or below it.
  void Cap(unsigned AThreads);

 private:
  void Decide(Clock::time_point ANow);

  TReader FReader;
  unsigned FJobs;
  unsigned FMaxJobs;
  unsigned FAllowed;
  bool FActive;
  // The window: since when, the process's processor time and disk reads
  // then, and the files the tasks went through and their time within it.
  Clock::time_point FWindowStart;
  std::chrono::nanoseconds FWindowCpu{0};
  std::uint64_t FWindowDiskReads = 0;
  std::uint64_t FWindowFiles = 0;
  std::chrono::nanoseconds FWindowBusy{0};
};

}  // namespace tool
