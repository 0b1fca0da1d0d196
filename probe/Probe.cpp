#include "probe/Probe.h"

#include "rtl/FileSystem.h"

namespace probe {
namespace {

// The tool's first read of a file asks for as much as one fetch holds: the
// MS-DOS header, and the NT headers too unless e_lfanew lies far out, so
// that a probe costs the system one read where it would cost two. (The
// window asks for each record's bytes alone.)
constexpr std::size_t kFirstFetch = rtl::TFileStream::ReadAheadLimit;

StringView MachineText(std::uint16_t AMachine) {
  const TMachineInfo* row = FindMachine(AMachine);
  return row ? row->Report : StringView();
}

StringView BitnessText(std::uint16_t AMagic) {
  const TLayout* row = FindLayout(AMagic);
  return row ? row->Report : StringView();
}

}  // namespace

String GetMachineName(const ImageFileHeader& AFileHeader) {
  return String(MachineText(AFileHeader.Machine()));
}

String GetBitness(const ImageOptionalHeader32& AOptionalHeader) {
  return String(BitnessText(AOptionalHeader.Magic()));
}

String MakeReport(const TProbeResult& AResult) {
  switch (AResult.Outcome) {
    case TOutcome::NoPath: return String(SNoTargetFile);
    case TOutcome::NotFound: return String(SFileNotFound);
    case TOutcome::Undetermined: return String(SUndetermined);
    case TOutcome::ReadError: return String();
    case TOutcome::Verdict: break;
  }
  // Views of the tables: the report is the one string a probe makes.
  const StringView bitness = BitnessText(AResult.Magic);
  const StringView machine = MachineText(AResult.Machine.value_or(0));
  String report;
  report.reserve(bitness.size() + SVerdictSeparator.size() + machine.size());
  report.append(bitness).append(SVerdictSeparator).append(machine);
  return report;
}

String DescribeResult(const TProbeResult& AResult) {
  // A verdict without a Machine came from a file too short to hold the
  // headers: nothing there is hidden.
  if (!IsVerdict(AResult) || !AResult.Machine) return String();
  const TImageDetail detail = AResult.Detail.value_or(TImageDetail{});
  const std::uint16_t machine = *AResult.Machine;
  String hidden = DescribeDetail(machine, AResult.Magic, detail);
  // A hybrid image's sentence names its machine already.
  const TMachineInfo* row = FindMachine(machine);
  if (!row || !row->Report.empty() || detail.Hybrid != THybrid::None) return hidden;
  String words(row->Words);
  if (!hidden.empty()) words.append(u"; ").append(hidden);
  return words;
}

TProbeResult ProbeStreamResult(rtl::TStream& AStream, bool AWithDetail) {
  TProbeResult result;
  ImageDosHeader dosHeader;
  dosHeader.ReadFrom(AStream);
  // Neither signature nor range is checked. A refused (negative) position
  // leaves the reads going on behind the MS-DOS header.
  result.NtHeadersAt = AStream.Seek(dosHeader.e_lfanew())
                           ? static_cast<std::uint64_t>(dosHeader.e_lfanew())
                           : ImageDosHeader::Size;
  // The three records that follow lie side by side: one fetch serves them.
  AStream.ReadAhead(ImageNtSignature::Size + ImageFileHeader::Size + ImageOptionalHeader32::Size);
  ImageNtSignature signature;
  signature.ReadFrom(AStream);
  ImageFileHeader fileHeader;
  fileHeader.ReadFrom(AStream);
  ImageOptionalHeader32 optionalHeader;
  // The window's rule: what was not read counts as zeros.
  if (fileHeader.SizeOfOptionalHeader() != 0) {
    optionalHeader.ReadFrom(AStream);
    result.Magic = optionalHeader.Magic();
  }
  if (AWithDetail) result.Detail = ReadImageDetail(AStream, result.NtHeadersAt);
  result.ReadErrorCode = AStream.ReadError();

  // The outcome and the report follow the window's rule too: the Machine is
  // taken as the window reads it.
  const TLayout* bitness = FindLayout(result.Magic);
  if (result.ReadErrorCode != 0) {
    result.Outcome = TOutcome::ReadError;
  } else {
    result.Outcome = bitness ? TOutcome::Verdict : TOutcome::Undetermined;
  }
  result.Machine = fileHeader.Machine();
  result.Report = MakeReport(result);

  // The record's numbers, though, are only what the file held, together with
  // every field that leads to them. A file too short for e_lfanew had its
  // reads sent to offset 0 by the zeros, where no header lies; a verdict
  // that the window draws from there names neither.
  const bool headersFound = dosHeader.Field(kLfanewAt, 4) && signature.Got == signature.Size;
  const auto machine = fileHeader.Field(kMachineAt, 2);
  result.Machine.reset();
  if (headersFound && machine) result.Machine = static_cast<std::uint16_t>(*machine);
  if (headersFound && bitness && fileHeader.Field(kSizeOfOptionalHeaderAt, 2) &&
      optionalHeader.Field(kMagicAt, 2)) {
    result.Bits = bitness->Bits;
  }
  return result;
}

String ProbeStream(rtl::TStream& AStream) {
  TProbeResult result = ProbeStreamResult(AStream);
  return result.Outcome == TOutcome::ReadError ? String(SUndetermined) : std::move(result.Report);
}

TProbeResult ProbeFileResult(const String& AFilePath, bool AWithDetail) {
  TProbeResult result;
  if (AFilePath.empty()) {
    result.Outcome = TOutcome::NoPath;
  } else if (auto stream = rtl::TFileStream::OpenIfExists(AFilePath, kFirstFetch)) {
    return ProbeStreamResult(*stream, AWithDetail);
  } else {
    result.Outcome = TOutcome::NotFound;
  }
  result.Report = MakeReport(result);
  return result;
}

String ProbeFile(const String& AFilePath) {
  if (AFilePath.empty()) return String(SNoTargetFile);
  auto stream = rtl::TFileStream::OpenIfFile(AFilePath, ImageDosHeader::Size);
  if (!stream) return String(SFileNotFound);
  return ProbeStream(*stream);
}

}  // namespace probe
