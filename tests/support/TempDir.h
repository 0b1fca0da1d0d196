#pragma once
// A fresh folder for one test's files, removed with everything in it at the end.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "rtl/String.h"

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The full path of AName inside the folder, as the program's strings hold it.
  rtl::String Child(const rtl::String& AName) const;
  // Writes ABytes to the file AName and returns its full path.
  rtl::String Write(const rtl::String& AName, const std::vector<std::uint8_t>& ABytes) const;

 private:
  std::filesystem::path FPath;
};

}  // namespace testing_support
