#include "support/Fixtures.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace testing_support {
namespace {

void Put16(std::vector<std::uint8_t>& ABytes, std::size_t AOffset, std::uint16_t AValue) {
  ABytes[AOffset] = static_cast<std::uint8_t>(AValue);
  ABytes[AOffset + 1] = static_cast<std::uint8_t>(AValue >> 8);
}

void Put32(std::vector<std::uint8_t>& ABytes, std::size_t AOffset, std::uint32_t AValue) {
  Put16(ABytes, AOffset, static_cast<std::uint16_t>(AValue));
  Put16(ABytes, AOffset + 2, static_cast<std::uint16_t>(AValue >> 16));
}

}  // namespace

std::vector<std::uint8_t> MakeImage(const ImageSpec& ASpec) {
  const std::size_t at = ASpec.HeadersAt;
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(64, at + 24 + ASpec.SizeOfOptionalHeader),
                                  0);
  if (ASpec.DosSignature) bytes[0] = 'M', bytes[1] = 'Z';
  Put32(bytes, 0x3C, static_cast<std::uint32_t>(ASpec.Lfanew));
  if (ASpec.NtSignature) bytes[at] = 'P', bytes[at + 1] = 'E';
  Put16(bytes, at + 4, ASpec.Machine);
  Put16(bytes, at + 4 + 16, ASpec.SizeOfOptionalHeader);
  // Magic goes in even when the header is announced as empty, so a probe
  // that read it anyway would give itself away.
  if (bytes.size() < at + 26) bytes.resize(at + 26);
  Put16(bytes, at + 24, ASpec.Magic);
  return bytes;
}

ImageBuilder::ImageBuilder(std::uint16_t AMachine, std::uint16_t AMagic)
    : FBytes(MakeImage({.Machine = AMachine, .Magic = AMagic,
                        .SizeOfOptionalHeader = std::uint16_t(AMagic == kMagicPe32Plus ? 240 : 224),
                        .Lfanew = kNtHeadersAt, .HeadersAt = kNtHeadersAt})),
      FMagic(AMagic) {
  const bool wide = AMagic == kMagicPe32Plus;
  OptionalHeaderField(60, 0x400, 4);             // SizeOfHeaders
  OptionalHeaderField(wide ? 108 : 92, 16, 4);  // NumberOfRvaAndSizes
  Put(0x400 - 1, 0, 1);
}

std::uint32_t ImageBuilder::SectionTableAt() const {
  return kNtHeadersAt + 24 + (FMagic == kMagicPe32Plus ? 240 : 224);
}

ImageBuilder& ImageBuilder::Section(std::uint32_t AVirtualAddress, std::uint32_t AVirtualSize,
                                    std::uint32_t ASizeOfRawData,
                                    std::uint32_t APointerToRawData, bool AHoldRawData) {
  const std::uint64_t entry = SectionTableAt() + 40ull * FSections;
  Put(entry + 8, AVirtualSize, 4);
  Put(entry + 12, AVirtualAddress, 4);
  Put(entry + 16, ASizeOfRawData, 4);
  Put(entry + 20, APointerToRawData, 4);
  if (AHoldRawData && ASizeOfRawData != 0) Put(std::uint64_t{APointerToRawData} + ASizeOfRawData - 1, 0, 1);
  return FileHeaderField(2, ++FSections);
}

ImageBuilder& ImageBuilder::Directory(std::size_t AIndex, std::uint32_t ARva, std::uint32_t ASize) {
  const std::size_t at = (FMagic == kMagicPe32Plus ? 112 : 96) + 8 * AIndex;
  OptionalHeaderField(at, ARva, 4);
  return OptionalHeaderField(at + 4, ASize, 4);
}

ImageBuilder& ImageBuilder::Put(std::uint64_t AOffset, std::uint64_t AValue, std::size_t AWidth) {
  if (FBytes.size() < AOffset + AWidth) FBytes.resize(AOffset + AWidth);
  for (std::size_t i = 0; i < AWidth; ++i) FBytes[AOffset + i] = std::uint8_t(AValue >> (8 * i));
  return *this;
}

ImageBuilder& ImageBuilder::FileHeaderField(std::size_t AOffset, std::uint16_t AValue) {
  return Put(kNtHeadersAt + 4 + AOffset, AValue, 2);
}

ImageBuilder& ImageBuilder::OptionalHeaderField(std::size_t AOffset, std::uint64_t AValue,
                                                std::size_t AWidth) {
  return Put(kNtHeadersAt + 24 + AOffset, AValue, AWidth);
}

#ifdef _WIN32
UnopenableFile::UnopenableFile(const rtl::String& APath) {
  const HANDLE file = CreateFileW(rtl::WidePtr(APath), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold the fixture");
  FHandle = reinterpret_cast<std::intptr_t>(file);
}

UnopenableFile::~UnopenableFile() { CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }
#else
UnopenableFile::UnopenableFile(const rtl::String& APath) {
  const std::string path = rtl::ToUtf8(APath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FHandle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (FHandle < 0 ||
      ::bind(static_cast<int>(FHandle), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind the fixture socket");
  }
}

UnopenableFile::~UnopenableFile() { ::close(static_cast<int>(FHandle)); }
#endif

}  // namespace testing_support
