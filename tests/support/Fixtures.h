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
constexpr std::uint16_t kMachineArm64X = 0xA64E;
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

// An image with data directories, a section table and the structures they
// point at, placed by the test: the NT headers at 0x80, the optional header
// of the layout that AMagic names with sixteen directories, and
// SizeOfHeaders 0x400.
class ImageBuilder {
 public:
  static constexpr std::uint32_t kNtHeadersAt = 0x80;

  ImageBuilder(std::uint16_t AMachine, std::uint16_t AMagic);

  // Appends an entry to the section table (NumberOfSections follows) and,
  // with AHoldRawData, grows the file to hold the section's raw data.
  ImageBuilder& Section(std::uint32_t AVirtualAddress, std::uint32_t AVirtualSize,
                        std::uint32_t ASizeOfRawData, std::uint32_t APointerToRawData,
                        bool AHoldRawData = true);
  ImageBuilder& Directory(std::size_t AIndex, std::uint32_t ARva, std::uint32_t ASize);
  // A little-endian value of AWidth bytes at a file offset, the file grown
  // to hold it.
  ImageBuilder& Put(std::uint64_t AOffset, std::uint64_t AValue, std::size_t AWidth);
  ImageBuilder& FileHeaderField(std::size_t AOffset, std::uint16_t AValue);
  ImageBuilder& OptionalHeaderField(std::size_t AOffset, std::uint64_t AValue, std::size_t AWidth);

  std::uint32_t SectionTableAt() const;
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
  std::uint16_t FMagic;
  std::uint16_t FSections = 0;
};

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
