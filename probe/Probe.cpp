#include "probe/Probe.h"

#include "rtl/FileSystem.h"

namespace probe {
namespace {

struct TableEntry {
  std::uint16_t Code;
  StringView Text;
};

constexpr TableEntry kMachines[] = {
    {0x014C, u"Intel 386 (x86)"},       // IMAGE_FILE_MACHINE_I386
    {0x0200, u"IA64 (Intel Itanium)"},  // IMAGE_FILE_MACHINE_IA64
    {0x8664, u"AMD64 (x64)"},           // IMAGE_FILE_MACHINE_AMD64
    {0xA641, u"ARM64EC"},               // IMAGE_FILE_MACHINE_ARM64EC
    {0xAA64, u"ARM64"},                 // IMAGE_FILE_MACHINE_ARM64
};

constexpr TableEntry kBitnesses[] = {
    {0x010B, u"32 bit"},  // IMAGE_NT_OPTIONAL_HDR32_MAGIC
    {0x020B, u"64 bit"},  // IMAGE_NT_OPTIONAL_HDR64_MAGIC
};

template <std::size_t N>
StringView Lookup(const TableEntry (&ATable)[N], std::uint16_t ACode) {
  for (const auto& entry : ATable) {
    if (entry.Code == ACode) return entry.Text;
  }
  return StringView();
}

template <typename Record>
void ReadRecord(rtl::TStream& AStream, Record& ARecord) {
  // The count is of no interest: a short read leaves the record's zeros.
  AStream.Read(ARecord.Bytes.data(), Record::Size);
}

}  // namespace

String GetMachineName(const ImageFileHeader& AFileHeader) {
  return String(Lookup(kMachines, AFileHeader.Machine()));
}

String GetBitness(const ImageOptionalHeader32& AOptionalHeader) {
  return String(Lookup(kBitnesses, AOptionalHeader.Magic()));
}

TProbeResult ProbeStreamResult(rtl::TStream& AStream, bool AWithDetail) {
  TProbeResult result;
  result.HeadersRead = true;
  ImageDosHeader dosHeader;
  ReadRecord(AStream, dosHeader);
  // Neither signature nor range is checked. A refused (negative) position
  // leaves the reads going on behind the MS-DOS header.
  result.NtHeadersAt = AStream.Seek(dosHeader.e_lfanew())
                           ? static_cast<std::uint64_t>(dosHeader.e_lfanew())
                           : ImageDosHeader::Size;
  // The three records that follow lie side by side: one fetch serves them.
  AStream.ReadAhead(ImageNtSignature::Size + ImageFileHeader::Size + ImageOptionalHeader32::Size);
  ImageNtSignature signature;
  ReadRecord(AStream, signature);
  ImageFileHeader fileHeader;
  ReadRecord(AStream, fileHeader);
  result.Machine = fileHeader.Machine();
  // Views of the tables: the report is the one string a probe makes.
  const StringView machine = Lookup(kMachines, fileHeader.Machine());
  StringView bitness;
  if (fileHeader.SizeOfOptionalHeader() != 0) {
    ImageOptionalHeader32 optionalHeader;
    ReadRecord(AStream, optionalHeader);
    result.Magic = optionalHeader.Magic();
    bitness = Lookup(kBitnesses, optionalHeader.Magic());
  }
  if (bitness.empty()) {
    result.Report = SUndetermined;
  } else {
    result.Report.reserve(bitness.size() + SVerdictSeparator.size() + machine.size());
    result.Report.append(bitness).append(SVerdictSeparator).append(machine);
  }
  if (AWithDetail) result.Detail = ReadImageDetail(AStream, result.NtHeadersAt);
  return result;
}

String ProbeStream(rtl::TStream& AStream) { return ProbeStreamResult(AStream).Report; }

TProbeResult ProbeFileResult(const String& AFilePath, bool AWithDetail) {
  TProbeResult result;
  if (AFilePath.empty()) {
    result.Report = String(SNoTargetFile);
  } else if (auto stream = rtl::TFileStream::OpenIfFile(AFilePath, ImageDosHeader::Size)) {
    result = ProbeStreamResult(*stream, AWithDetail);
  } else {
    result.Report = String(SFileNotFound);
  }
  return result;
}

String ProbeFile(const String& AFilePath) { return ProbeFileResult(AFilePath).Report; }

}  // namespace probe
