#include "support/TempDir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    FPath = base / ("tarnwick-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(FPath)) return;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

rtl::String TempDir::Child(const rtl::String& AName) const { return (FPath / AName).u16string(); }

rtl::String TempDir::Write(const rtl::String& AName,
                           const std::vector<std::uint8_t>& ABytes) const {
  const auto path = FPath / AName;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(ABytes.data()),
            static_cast<std::streamsize>(ABytes.size()));
  if (!out) throw std::runtime_error("fixture could not be written");
  return path.u16string();
}

}  // namespace testing_support
