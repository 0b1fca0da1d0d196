// Measures the closure of a program's imports and prints its figures: a
// program that needs 100 DLLs (each of them exporting 200 functions and
// needing three others, and a name that Windows ships), written to a
// temporary folder and resolved on a warm disk, a fresh resolver each
// time so that every file is read again once.
// Usage: tarnwick-deps-bench [DLL-COUNT] [ROUNDS]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TablesImage.h"
#include "deps/Resolver.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kExports = 200;
constexpr int kImportsPerNeighbour = 20;

std::string DllName(int AIndex) { return "lib" + std::to_string(AIndex) + ".dll"; }
std::string FunctionName(int AIndex) { return "Function_" + std::to_string(AIndex); }

std::vector<TestFunction> Functions(int ACount) {
  std::vector<TestFunction> functions;
  for (int i = 0; i < ACount; ++i) functions.push_back(FunctionName(i * 7 % kExports));
  return functions;
}

void Write(const fs::path& APath, const TablesPlan& APlan) {
  const auto bytes = MakeTablesImage(APlan);
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int AArgc, char** AArgv) {
  const int dlls = AArgc > 1 ? std::atoi(AArgv[1]) : 100;
  const int rounds = AArgc > 2 ? std::atoi(AArgv[2]) : 20;
  const fs::path folder = fs::temp_directory_path() / ("tarnwick-deps-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::vector<TestExport> exports;
  for (int i = 0; i < kExports; ++i) exports.push_back({FunctionName(i), std::uint32_t(i + 1), {}});
  TablesPlan program{kMachineAmd64, kMagicPe32Plus, {{"KERNEL32.dll", {std::string("ExitProcess")}}}, {}};
  for (int i = 0; i < dlls; ++i) {
    program.Imports.push_back({DllName(i), Functions(kImportsPerNeighbour)});
    TablesPlan dll{kMachineAmd64, kMagicPe32Plus, {{"KERNEL32.dll", {std::string("GetLastError")}}}, exports};
    for (int next = 1; next <= 3; ++next) dll.Imports.push_back({DllName((i + next) % dlls), Functions(kImportsPerNeighbour)});
    Write(folder / DllName(i), dll);
  }
  Write(folder / "app.exe", program);
  const rtl::String image = rtl::FromSystemPath((folder / "app.exe").string());

  std::size_t dependencies = 0, files = 0;
  int status = -1;
  const auto once = [&] {
    deps::TSearchOrder order;
    order.WindowsShipsIsSystem = true;
    deps::TDependencyResolver resolver(order);
    const deps::TClosure closure = resolver.Resolve(image);
    dependencies = closure.Dependencies.size();
    files = resolver.FilesRead();
    status = deps::ClosureStatus(closure);
  };
  once();  // the disk's cache warm
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) once();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
  std::printf("closure of a program with %d DLLs (%d exports each, %d imports from each of 3 neighbours):\n", dlls,
              kExports, kImportsPerNeighbour);
  std::printf("  %zu dependencies, %zu files read once each, status %d\n", dependencies, files, status);
  std::printf("  %.2f ms per closure on a warm disk (mean of %d)\n", ms, rounds);
  fs::remove_all(folder);
  return 0;
}
