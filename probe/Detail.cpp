#include "probe/Detail.h"

namespace probe {

// Placeholder until the detail reader lands: reads nothing.
TImageDetail ReadImageDetail(rtl::TStream& /*AStream*/, std::uint64_t /*ANtHeadersAt*/) {
  return {};
}

const char* ArchName(std::uint16_t AMachine, const TImageDetail& /*ADetail*/) {
  switch (AMachine) {
    case 0x014C: return "x86";
    case 0x8664: return "x64";
    case 0xAA64: return "arm64";
    default: return nullptr;
  }
}

rtl::String DescribeDetail(std::uint16_t, std::uint16_t, const TImageDetail&) { return {}; }

}  // namespace probe
