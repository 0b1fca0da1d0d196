#pragma once
// What the report of a file holding ABytes must be, worked out straight from
// the header rules with no stream in between: the fields are little-endian;
// a byte that the file does not hold reads as zero; a negative e_lfanew
// leaves the reads going on right behind the 64-byte MS-DOS header; the
// optional header is read only when SizeOfOptionalHeader is not zero.
// Tests and fuzzers compare the probe against it.

#include <cstdint>
#include <vector>

#include "rtl/String.h"

namespace testing_support {

inline rtl::String ReferenceReport(const std::uint8_t* AData, std::size_t ASize) {
  const auto byteAt = [&](std::uint64_t AOffset) -> std::uint32_t {
    return AOffset < ASize ? AData[AOffset] : 0;
  };
  const auto u16At = [&](std::uint64_t AOffset) { return byteAt(AOffset) | byteAt(AOffset + 1) << 8; };
  const auto lfanew = static_cast<std::int32_t>(u16At(60) | u16At(62) << 16);
  const std::uint64_t headers = lfanew < 0 ? 64 : static_cast<std::uint64_t>(lfanew);
  const std::uint32_t machine = u16At(headers + 4);
  const std::uint32_t sizeOfOptionalHeader = u16At(headers + 20);
  const std::uint32_t magic = sizeOfOptionalHeader != 0 ? u16At(headers + 24) : 0;

  rtl::String bitness = magic == 0x010B ? u"32 bit" : magic == 0x020B ? u"64 bit" : u"";
  if (bitness.empty()) return u"判定不可";
  const char16_t* name = machine == 0x014C   ? u"Intel 386 (x86)"
                         : machine == 0x0200 ? u"IA64 (Intel Itanium)"
                         : machine == 0x8664 ? u"AMD64 (x64)"
                         : machine == 0xA641 ? u"ARM64EC"
                         : machine == 0xAA64 ? u"ARM64"
                                             : u"";
  return bitness + u" : " + name;
}

inline rtl::String ReferenceReport(const std::vector<std::uint8_t>& ABytes) {
  return ReferenceReport(ABytes.data(), ABytes.size());
}

}  // namespace testing_support
