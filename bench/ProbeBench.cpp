// Measures the probe and prints its figures:
//   - per-file cost over many small images, beside a bare loop over the same
//     files (open, 64 bytes at 0, 248 bytes at e_lfanew, close) and beside
//     `file -b` over them;
//   - an 8 GiB sparse image beside a small one;
//   - the memory of the process over 10,000 probes.
// Usage: tarnwick-bench [FILE-COUNT]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probe/Probe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> SmallImage() {
  std::vector<std::uint8_t> bytes(4096, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  bytes[0x3C] = 0x80;
  bytes[0x80] = 'P', bytes[0x81] = 'E';
  bytes[0x84] = 0x64, bytes[0x85] = 0x86;  // AMD64
  bytes[0x94] = 240;                       // SizeOfOptionalHeader
  bytes[0x98] = 0x0B, bytes[0x99] = 0x02;  // PE32+
  return bytes;
}

void WriteFile(const fs::path& APath, const std::vector<std::uint8_t>& ABytes) {
  std::ofstream(APath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// Nanoseconds per call of AWork over AItems[AFirst, ALast).
template <typename Items, typename Work>
double RunNs(const Items& AItems, std::size_t AFirst, std::size_t ALast, Work AWork) {
  const auto start = Clock::now();
  for (std::size_t i = AFirst; i < ALast; ++i) AWork(AItems[i]);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(ALast - AFirst);
}

// Nanoseconds per item of two works over lists of the same length. The
// lists are cut into short runs, each run timed for both works in turn over
// several rounds, and the best time of each run kept: a busy spell of a
// shared machine then spoils single runs, not the figure, and falls on both
// works alike. The work that goes second finds the run's file-system entries
// warm in the processor's caches, so the two take turns at going first.
template <typename ItemsA, typename WorkA, typename ItemsB, typename WorkB>
std::pair<double, double> BestInTurn(const ItemsA& AItemsA, WorkA AWorkA, const ItemsB& AItemsB,
                                     WorkB AWorkB, int ARounds = 16) {
  constexpr std::size_t kRun = 50;
  const std::size_t runs = (AItemsA.size() + kRun - 1) / kRun;
  std::vector<std::pair<double, double>> best(runs, {1e300, 1e300});
  for (int round = 0; round < ARounds; ++round) {
    for (std::size_t run = 0; run < runs; ++run) {
      const std::size_t first = run * kRun;
      const std::size_t last = std::min(first + kRun, AItemsA.size());
      const auto timeA = [&] {
        best[run].first = std::min(best[run].first, RunNs(AItemsA, first, last, AWorkA));
      };
      const auto timeB = [&] {
        best[run].second = std::min(best[run].second, RunNs(AItemsB, first, last, AWorkB));
      };
      if (round % 2 == 0) {
        timeA(), timeB();
      } else {
        timeB(), timeA();
      }
    }
  }
  std::pair<double, double> mean{0, 0};
  for (const auto& [a, b] : best) mean.first += a / runs, mean.second += b / runs;
  return mean;
}

volatile std::size_t gSink;

// Resident memory of this process, in KiB.
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const fs::path dir = fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const auto image = SmallImage();
  std::vector<rtl::String> paths;
  std::vector<std::string> nativePaths;
  for (int i = 0; i < count; ++i) {
    const fs::path path = dir / ("image" + std::to_string(i) + ".dll");
    WriteFile(path, image);
    paths.push_back(path.u16string());
    nativePaths.push_back(path.string());
  }
  if (probe::ProbeFile(paths[0]) != u"64 bit : AMD64 (x64)") {
    std::fprintf(stderr, "the probe gave a wrong report\n");
    return 1;
  }

  const auto probeOne = [](const rtl::String& p) { gSink = gSink + probe::ProbeFile(p).size(); };
  // The least any probe must do: open, the MS-DOS header, the NT headers
  // where it points, close.
  const auto bareOne = [](const std::string& p) {
    std::uint8_t dosHeader[64];
    std::uint8_t ntHeaders[248];
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = static_cast<std::size_t>(::pread(fd, dosHeader, sizeof dosHeader, 0));
    std::int32_t lfanew = 0;
    std::memcpy(&lfanew, dosHeader + 0x3C, sizeof lfanew);
    got += static_cast<std::size_t>(::pread(fd, ntHeaders, sizeof ntHeaders, lfanew));
    ::close(fd);
    gSink = gSink + got;
  };
  const auto [probeNs, bareNs] = BestInTurn(paths, probeOne, nativePaths, bareOne);

  // `file -b` over the same files, in one process so its start-up is shared.
  std::string command = "file -b";
  for (const auto& p : nativePaths) command += " '" + p + "'";
  command += " >/dev/null";
  double fileNs = 0;
  {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    fileNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
    if (status != 0) fileNs = 0;
  }

  // The huge file: the same headers, then 8 GiB of hole.
  const fs::path huge = dir / "huge.dll";
  WriteFile(huge, image);
  fs::resize_file(huge, 8ull << 30);
  const std::vector<rtl::String> hugeOnly(1000, huge.u16string());
  const std::vector<rtl::String> smallOnly(1000, paths[0]);
  const auto [hugeNs, smallNs] = BestInTurn(hugeOnly, probeOne, smallOnly, probeOne);

  std::printf("files probed:                 %d (4 KiB each)\n", count);
  std::printf("probe, per file:              %9.0f ns\n", probeNs);
  std::printf("bare open/read/read/close:    %9.0f ns   probe/bare = %.2f\n", bareNs,
              probeNs / bareNs);
  if (fileNs > 0) {
    std::printf("file -b, per file:            %9.0f ns   file/probe = %.1f\n", fileNs,
                fileNs / probeNs);
  } else {
    std::printf("file -b:                      not available\n");
  }
  std::printf("8 GiB sparse file, per probe: %9.0f ns\n", hugeNs);
  std::printf("small file, per probe:        %9.0f ns   huge/small = %.2f\n", smallNs,
              hugeNs / smallNs);

  // Memory over 10,000 probes: it must not grow with them.
  const long residentBefore = ResidentKiB();
  for (int i = 0; i < 10000; ++i) probeOne(paths[static_cast<std::size_t>(i) % paths.size()]);
  const long residentAfter = ResidentKiB();
  std::printf("resident memory, 10,000 probes: %ld KiB before, %ld KiB after\n", residentBefore,
              residentAfter);

  fs::remove_all(dir);
  return 0;
}
