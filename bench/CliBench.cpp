// Measures tarnwick-probe, the program as users run it, and prints figures:
//   (a) the default mode over many small images named as arguments, per
//       file, beside a bare loop that does open, a 64-byte read at 0, a
//       248-byte positional read at e_lfanew and close for each;
//   (b) --json beside the default mode over the same files;
//   (c) -r over a tree of about 30,000 files beside a one-thread walk doing
//       the same bare work per file, and beside `find -type f -exec file -b`.
// The cache is warm for every figure: each is the best of several runs.
// Usage: tarnwick-cli-bench [FILE-COUNT [TREE-FOLDERS FILES-PER-FOLDER]]
//
// Cold mode: -r --all over a real tree (default /usr/lib) for the default
// thread count and several -j, the page cache dropped before each cold run,
// the settings interleaved round by round so that a busy machine weighs on
// them alike; then the same warm. Prints the median cold and the best warm
// time of each, and the ratios the default is held to. Dropping the cache
// needs root; run otherwise, it says so and does nothing.
// Usage: tarnwick-cli-bench --cold [TREE [ROUNDS]]

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "probe/Probe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<char> SmallImage() {
  std::vector<char> bytes(1024, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  bytes[0x3C] = static_cast<char>(0x80);
  bytes[0x80] = 'P', bytes[0x81] = 'E';
  bytes[0x84] = 0x64, bytes[0x85] = static_cast<char>(0x86);  // AMD64
  bytes[0x94] = static_cast<char>(240);                       // SizeOfOptionalHeader
  bytes[0x98] = 0x0B, bytes[0x99] = 0x02;                     // PE32+
  return bytes;
}

void WriteImage(const fs::path& APath) {
  static const std::vector<char> image = SmallImage();
  std::ofstream(APath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
}

// Processor time of this process and of its children that have ended.
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Best of ARounds: wall time, and processor time (user and system, all
// threads, children included), in seconds. On a busy machine the processor
// time is the steadier of the two.
struct TTimes {
  double Wall = 1e300;
  double Cpu = 1e300;
};

TTimes Best(const std::function<void()>& AWork, int ARounds = 5) {
  AWork();  // warm the cache
  TTimes best;
  for (int round = 0; round < ARounds; ++round) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    AWork();
    best.Wall = std::min(best.Wall, std::chrono::duration<double>(Clock::now() - start).count());
    best.Cpu = std::min(best.Cpu, CpuSeconds() - cpu);
  }
  return best;
}

// Runs AArgs with standard output and error to /dev/null and waits.
void Run(const std::vector<std::string>& AArgs) {
  std::vector<char*> argv;
  for (const std::string& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
}

volatile unsigned gSink;

// The bare work per file that the tool is held against.
void BareProbe(const char* APath) {
  const int fd = ::open(APath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char dos[64] = {};
  unsigned char nt[248] = {};
  if (::read(fd, dos, sizeof dos) == static_cast<ssize_t>(sizeof dos)) {
    const std::int32_t lfanew = dos[0x3C] | (dos[0x3D] << 8) | (dos[0x3E] << 16) | (dos[0x3F] << 24);
    if (::pread(fd, nt, sizeof nt, lfanew) > 0) gSink = gSink + nt[4];
  }
  ::close(fd);
}

// A one-thread walk with the bare work per file, one folder open at a time.
void BareWalk(const std::string& AFolder) {
  std::vector<std::string> folders;
  if (DIR* dir = ::opendir(AFolder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = AFolder + "/" + name;
      if (entry->d_type == DT_DIR) {
        folders.push_back(path);
      } else if (entry->d_type == DT_REG) {
        BareProbe(path.c_str());
      }
    }
    ::closedir(dir);
  }
  for (const std::string& folder : folders) BareWalk(folder);
}

void Figure(const char* AName, TTimes ATimes, std::size_t AFiles) {
  std::printf("  %-44s wall %8.1f ms %6.2f us/file   cpu %8.1f ms %6.2f us/file\n", AName,
              ATimes.Wall * 1e3, ATimes.Wall * 1e6 / AFiles, ATimes.Cpu * 1e3,
              ATimes.Cpu * 1e6 / AFiles);
}

double Seconds(const std::function<void()>& AWork) {
  const auto start = Clock::now();
  AWork();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool DropPageCache() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return static_cast<bool>(drop);
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const std::size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

int ColdMode(const std::string& ATool, const std::string& ATree, int ARounds) {
  if (::geteuid() != 0) {
    std::printf("cold mode skipped: dropping the page cache needs root\n");
    return 0;
  }
  if (!fs::is_directory(ATree)) {
    std::fprintf(stderr, "%s: not a folder\n", ATree.c_str());
    return 1;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct TSetting {
    std::string Name;
    std::vector<std::string> Args;
    std::vector<double> Cold, Warm;
  };
  std::vector<TSetting> settings;
  settings.push_back({"default", {ATool, "-r", "--all", ATree}, {}, {}});
  for (unsigned jobs : {1u, cores, 8u, 16u, 32u, 64u}) {
    const std::string name = "-j " + std::to_string(jobs);
    if (std::any_of(settings.begin(), settings.end(), [&](const TSetting& s) { return s.Name == name; })) continue;
    settings.push_back({name, {ATool, "-r", "--all", "-j", std::to_string(jobs), ATree}, {}, {}});
  }
  for (int round = 0; round < ARounds; ++round) {
    for (TSetting& setting : settings) {
      if (!DropPageCache()) {
        std::fprintf(stderr, "cannot write /proc/sys/vm/drop_caches\n");
        return 1;
      }
      setting.Cold.push_back(Seconds([&] { Run(setting.Args); }));
      setting.Warm.push_back(Seconds([&] { Run(setting.Args); }));
      setting.Warm.push_back(Seconds([&] { Run(setting.Args); }));
    }
  }
  std::printf("-r --all %s, %d rounds, %u cores (cold: median; warm: best):\n", ATree.c_str(),
              ARounds, cores);
  const auto find = [&](const std::string& AName) -> const TSetting* {
    for (const TSetting& s : settings) if (s.Name == AName) return &s;
    return nullptr;
  };
  for (const TSetting& s : settings) {
    std::printf("  %-8s cold %7.2f s   warm %6.2f s\n", s.Name.c_str(), Median(s.Cold),
                *std::min_element(s.Warm.begin(), s.Warm.end()));
  }
  const auto warm = [](const TSetting* s) { return *std::min_element(s->Warm.begin(), s->Warm.end()); };
  double bestCold = 1e300;
  for (const char* name : {"-j 8", "-j 32", "-j 64"}) bestCold = std::min(bestCold, Median(find(name)->Cold));
  const TSetting* byDefault = find("default");
  std::printf("  ratios: cold default / best of -j 8, 32, 64 %.2f (held to 1.15)\n"
              "          warm default / -j 1 %.2f (held to 0.7 on two cores); default / -j %u %.2f (held to 1)\n",
              Median(byDefault->Cold) / bestCold, warm(byDefault) / warm(find("-j 1")), cores,
              warm(byDefault) / warm(find("-j " + std::to_string(cores))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--cold") {
    const std::string tool = (fs::path(argv[0]).parent_path() / "tarnwick-probe").string();
    return ColdMode(tool, argc > 2 ? argv[2] : "/usr/lib", argc > 3 ? std::atoi(argv[3]) : 3);
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 300;
  const int perFolder = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string tool = (fs::path(argv[0]).parent_path() / "tarnwick-probe").string();
  const fs::path root = fs::temp_directory_path() / ("tarnwick-cli-bench-" + std::to_string(::getpid()));

  // (a) and (b): files named as arguments.
  fs::create_directories(root / "flat");
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    files.push_back((root / "flat" / ("image" + std::to_string(i) + ".dll")).string());
    WriteImage(files.back());
  }
  auto withFiles = [&](std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.end(), files.begin(), files.end());
    return AArgs;
  };
  const auto plain1 = withFiles({tool, "-j", "1"});
  const auto plainN = withFiles({tool});
  const auto json1Args = withFiles({tool, "-j", "1", "--json"});
  const auto jsonNArgs = withFiles({tool, "--json"});
  std::vector<rtl::String> probePaths;
  for (const auto& f : files) probePaths.push_back(rtl::FromSystemPath(f));
  const TTimes bare = Best([&] { for (const auto& f : files) BareProbe(f.c_str()); });
  const TTimes library = Best([&] {
    for (const auto& f : probePaths) gSink = gSink + probe::ProbeFileResult(f).Machine.value_or(0);
  });
  const TTimes tool1 = Best([&] { Run(plain1); });
  const TTimes toolN = Best([&] { Run(plainN); });
  const TTimes json1 = Best([&] { Run(json1Args); });
  const TTimes jsonN = Best([&] { Run(jsonNArgs); });
  std::printf("%d small images named as arguments (the tool: whole process, start-up included):\n",
              count);
  Figure("bare open/read/pread/close loop", bare, files.size());
  Figure("the probe library in a loop (ProbeFileResult)", library, files.size());
  Figure("tarnwick-probe -j 1", tool1, files.size());
  Figure("tarnwick-probe (default threads)", toolN, files.size());
  Figure("tarnwick-probe -j 1 --json", json1, files.size());
  Figure("tarnwick-probe --json", jsonN, files.size());
  std::printf("  ratios, wall (cpu):\n"
              "    -j 1 / bare %.2f (%.2f); default / bare %.2f (%.2f)\n"
              "    -j 1 / library loop %.2f (%.2f): the tool's own overhead\n"
              "    --json / default: -j 1 %.2f (%.2f), default threads %.2f (%.2f)\n\n",
              tool1.Wall / bare.Wall, tool1.Cpu / bare.Cpu, toolN.Wall / bare.Wall,
              toolN.Cpu / bare.Cpu, tool1.Wall / library.Wall, tool1.Cpu / library.Cpu,
              json1.Wall / tool1.Wall, json1.Cpu / tool1.Cpu, jsonN.Wall / toolN.Wall,
              jsonN.Cpu / toolN.Cpu);

  // (c): a tree.
  const fs::path tree = root / "tree";
  for (int d = 0; d < folders; ++d) {
    const fs::path folder = tree / ("group" + std::to_string(d / 20)) / ("folder" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < perFolder; ++f) WriteImage(folder / ("file" + std::to_string(f) + ".dll"));
  }
  const std::size_t treeFiles = static_cast<std::size_t>(folders) * perFolder;
  const TTimes walk = Best([&] { BareWalk(tree.string()); });
  const TTimes walkTool = Best([&] { Run({tool, "-r", tree.string()}); });
  const TTimes walkTool1 = Best([&] { Run({tool, "-r", "-j", "1", tree.string()}); });
  const TTimes walkJson = Best([&] { Run({tool, "-r", "--json", tree.string()}); });
  const TTimes walkFile =
      Best([&] { Run({"find", tree.string(), "-type", "f", "-exec", "file", "-b", "{}", "+"}); }, 1);
  std::printf("a tree of %zu files in %d folders:\n", treeFiles, folders);
  Figure("one-thread walk, bare work per file", walk, treeFiles);
  Figure("tarnwick-probe -r (default threads)", walkTool, treeFiles);
  Figure("tarnwick-probe -r -j 1", walkTool1, treeFiles);
  Figure("tarnwick-probe -r --json", walkJson, treeFiles);
  Figure("find -type f -exec file -b {} +", walkFile, treeFiles);
  std::printf("  ratios, wall: -r / bare walk %.2f (-j 1: %.2f); find+file / -r %.0fx\n",
              walkTool.Wall / walk.Wall, walkTool1.Wall / walk.Wall, walkFile.Wall / walkTool.Wall);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
