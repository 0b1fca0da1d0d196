// write-importing-image OUT [DLL FUNCTION]...: an x64 image at OUT that
// imports FUNCTION from DLL for each pair, the names taken byte for byte
// from the arguments; and exports F. For the shell tests of names that a
// file can hold.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/TablesImage.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s OUT [DLL FUNCTION]...\n", argv[0]);
    return 2;
  }
  testing_support::TablesPlan plan;
  for (int i = 2; i + 1 < argc; i += 2) {
    plan.Imports.push_back({argv[i], {std::string(argv[i + 1])}, false});
  }
  plan.Exports.push_back({"F", 1, {}});
  const std::vector<std::uint8_t> bytes = testing_support::MakeTablesImage(plan);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good() ? 0 : 1;
}
