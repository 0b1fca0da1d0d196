#pragma once
// The PE header probe: a path in, one line of report out.

#include <array>
#include <cstdint>
#include <optional>

#include "probe/Detail.h"
#include "rtl/Stream.h"
#include "rtl/String.h"

namespace probe {

using rtl::String;
using rtl::StringView;

// The report lines that are not verdicts.
inline constexpr StringView SNoTargetFile = u"対象のファイルが未指定です";
inline constexpr StringView SFileNotFound = u"ファイルが見つかりません";
inline constexpr StringView SUndetermined = u"判定不可";
// Between the bitness text and the machine text of a verdict line.
inline constexpr StringView SVerdictSeparator = u" : ";

// The header records, as the bytes read from the file. Each is zeroed when
// made, so a short read leaves zeros behind and never stale bytes.
template <std::size_t N>
struct HeaderRecord {
  static constexpr std::size_t Size = N;
  std::array<std::uint8_t, N> Bytes{};

 protected:
  std::uint16_t U16At(std::size_t AOffset) const {
    return static_cast<std::uint16_t>(Bytes[AOffset] | (Bytes[AOffset + 1] << 8));
  }
  std::uint32_t U32At(std::size_t AOffset) const {
    return static_cast<std::uint32_t>(U16At(AOffset)) |
           (static_cast<std::uint32_t>(U16At(AOffset + 2)) << 16);
  }
};

struct ImageDosHeader : HeaderRecord<64> {
  // File offset of the NT headers, a signed field.
  std::int32_t e_lfanew() const { return static_cast<std::int32_t>(U32At(0x3C)); }
};

struct ImageNtSignature : HeaderRecord<4> {};

struct ImageFileHeader : HeaderRecord<20> {
  std::uint16_t Machine() const { return U16At(0); }
  std::uint16_t SizeOfOptionalHeader() const { return U16At(16); }
};

// Read as the 224 bytes of the 32-bit layout even for a PE32+ image: Magic
// sits at offset 0 in both.
struct ImageOptionalHeader32 : HeaderRecord<224> {
  std::uint16_t Magic() const { return U16At(0); }
};

// The machine text for the file header's Machine; empty when not listed.
String GetMachineName(const ImageFileHeader& AFileHeader);

// The bitness text for the optional header's Magic; empty when not listed.
String GetBitness(const ImageOptionalHeader32& AOptionalHeader);

// What one probe found: the report and the header fields behind it, so that
// every form of output comes from the same record.
struct TProbeResult {
  String Report;
  // The file was opened and its headers read: the report is a verdict line
  // or SUndetermined, and the fields below hold what was read.
  bool HeadersRead = false;
  std::uint16_t Machine = 0;
  std::uint16_t Magic = 0;  // 0 when the optional header was not read
  // Where the NT headers were read from: e_lfanew, or 64 when it was refused.
  std::uint64_t NtHeadersAt = 0;
  // Only when asked for.
  std::optional<TImageDetail> Detail;
};

// The report for the file at AFilePath. Raises rtl::EFOpenError when the
// file exists but cannot be opened.
String ProbeFile(const String& AFilePath);

// The same probe, with the record behind the report; with AWithDetail, also
// what the headers hide (read from the same open file).
TProbeResult ProbeFileResult(const String& AFilePath, bool AWithDetail = false);

// The report for an opened file, read from the start of AStream.
String ProbeStream(rtl::TStream& AStream);
TProbeResult ProbeStreamResult(rtl::TStream& AStream, bool AWithDetail = false);

}  // namespace probe
