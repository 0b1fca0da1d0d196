#include "probe/SectionMap.h"

#include <limits>

namespace probe {
namespace {

// Where each layout keeps its data directories.
struct TDirectories {
  std::uint16_t Magic;
  std::size_t CountAt;  // NumberOfRvaAndSizes
  std::size_t At;
};
constexpr TDirectories kDirectories[] = {
    {kMagicPe32, kNumberOfRvaAndSizesAt32, kDataDirectoriesAt32},
    {kMagicPe32Plus, kNumberOfRvaAndSizesAt64, kDataDirectoriesAt64},
};

}  // namespace

std::uint16_t TNtHeaders::Magic() const {
  return static_cast<std::uint16_t>(OptionalHeader.Field(kMagicAt, 2).value_or(0));
}

std::optional<TNtHeaders::TDirectory> TNtHeaders::Directory(std::size_t AIndex) const {
  const std::uint16_t magic = Magic();
  for (const TDirectories& layout : kDirectories) {
    if (layout.Magic != magic) continue;
    const auto count = OptionalHeader.Field(layout.CountAt, 4);
    const auto rva = OptionalHeader.Field(layout.At + AIndex * kDataDirectorySize, 4);
    const auto size = OptionalHeader.Field(layout.At + AIndex * kDataDirectorySize + 4, 4);
    if (!count || *count <= AIndex || !rva || *rva == 0) return std::nullopt;
    return TDirectory{*rva, size.value_or(0)};
  }
  return std::nullopt;
}

TNtHeaders ReadNtHeaders(rtl::TStream& AStream, std::uint64_t ANtHeadersAt) {
  TNtHeaders headers;
  headers.At = ANtHeadersAt;
  if (ANtHeadersAt > std::numeric_limits<std::uint32_t>::max()) return headers;
  headers.FileHeader.ReadAt(AStream, ANtHeadersAt + kFileHeaderAt);
  if (!headers.HasFileHeader()) return headers;
  const std::uint64_t sizeOfOptionalHeader = *headers.FileHeader.Field(kSizeOfOptionalHeaderAt, 2);
  headers.OptionalHeader.ReadAt(
      AStream, ANtHeadersAt + kOptionalHeaderAt,
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeOfOptionalHeader, kOptionalHeaderMaxSize)));
  return headers;
}

TRvaMap ReadSectionMap(rtl::TStream& AStream, const TNtHeaders& AHeaders) {
  const std::uint64_t numberOfSections = *AHeaders.FileHeader.Field(kNumberOfSectionsAt, 2);
  const std::uint64_t sizeOfOptionalHeader = *AHeaders.FileHeader.Field(kSizeOfOptionalHeaderAt, 2);
  TSectionTable sectionTable;
  sectionTable.ReadAt(AStream, AHeaders.At + kOptionalHeaderAt + sizeOfOptionalHeader,
                      std::min<std::uint64_t>(numberOfSections, kMaxSections) * kSectionSize);
  return TRvaMap(sectionTable, AHeaders.OptionalHeader.Field(kSizeOfHeadersAt, 4).value_or(0));
}

}  // namespace probe
