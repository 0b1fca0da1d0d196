#pragma once
// Small PE images made by the tests, and files that exist but cannot be opened.

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/String.h"

namespace testing_support {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineIa64 = 0x0200;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64Ec = 0xA641;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;

struct ImageSpec {
  std::uint16_t Machine = kMachineI386;
  std::uint16_t Magic = kMagicPe32;
  std::uint16_t SizeOfOptionalHeader = 224;
  std::int32_t Lfanew = 0x80;
  // Where the NT headers really are; differs from Lfanew only for the
  // tests of a refused position.
  std::uint32_t HeadersAt = 0x80;
  bool DosSignature = true;
  bool NtSignature = true;
};

// A file that holds the headers of ASpec and the whole optional header that
// SizeOfOptionalHeader announces.
std::vector<std::uint8_t> MakeImage(const ImageSpec& ASpec);

inline std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> ABytes, std::size_t ASize) {
  ABytes.resize(ASize);
  return ABytes;
}

// A path at which something exists that the probe's open refuses: on
// Windows a file that the object holds open without sharing; elsewhere a
// Unix-domain socket bound at the path (root can read a mode-000 file).
class UnopenableFile {
 public:
  explicit UnopenableFile(const rtl::String& APath);
  ~UnopenableFile();
  UnopenableFile(const UnopenableFile&) = delete;
  UnopenableFile& operator=(const UnopenableFile&) = delete;

 private:
  std::intptr_t FHandle;
};

}  // namespace testing_support
