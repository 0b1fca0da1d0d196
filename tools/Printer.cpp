#include "tools/Printer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "rtl/FileSystem.h"

namespace tool {
namespace {

using Json = nlohmann::ordered_json;

// Windows PowerShell 5.1 decodes a program's output in the console's code
// page (932 on a Japanese system), not as UTF-8. JSON in plain ASCII, every
// other character as \uXXXX (a surrogate pair past U+FFFF), reads back
// exactly under any code page. Text and CSV stay UTF-8.
#ifdef _WIN32
constexpr bool kJsonAsciiOnly = true;
#else
constexpr bool kJsonAsciiOnly = false;
#endif

// A number that the file held, or null.
template <typename T>
Json NumberOrNull(const std::optional<T>& AValue) {
  return AValue ? Json(*AValue) : Json();
}

// A control character, as `file` escapes them in names: C0, DEL and C1.
// Without a branch, so that FirstControl's loop can do without one.
unsigned IsControl(char16_t AChar) {
  return static_cast<unsigned>(AChar < 0x20) |
         static_cast<unsigned>(static_cast<char16_t>(AChar - 0x7F) <= 0x9F - 0x7F);
}

// Where AName's first control character is. Names rarely hold one, and the
// printer looks through every path: that case is told in one pass that has
// no early exit, which the compiler turns into a few vector instructions.
std::size_t FirstControl(StringView AName) {
  unsigned any = 0;
  for (std::size_t i = 0; i < AName.size(); ++i) any |= IsControl(AName[i]);
  if (any == 0) return AName.size();
  std::size_t i = 0;
  while (!IsControl(AName[i])) ++i;
  return i;
}

// The `arch` name, or null when no Machine was read.
const char* ArchOf(const probe::TProbeResult& AResult) {
  if (!AResult.Machine) return nullptr;
  return probe::ArchName(*AResult.Machine, AResult.Detail.value_or(probe::TImageDetail{}));
}

// The path as JSON holds it: text with U+FFFD for each byte of a name that
// is not UTF-8, and then the exact bytes beside it.
void PutPath(Json& AObject, const String& APath) {
  AObject["path"] = rtl::ToUtf8(APath);
  if (rtl::HasEscapedBytes(APath)) AObject["path_bytes"] = Base64(rtl::ToSystemPath(APath));
}

void PutResult(Json& AObject, const probe::TProbeResult& AResult) {
  AObject["report"] = rtl::ToUtf8(AResult.Report);
  AObject["bits"] = NumberOrNull(AResult.Bits);
  AObject["machine"] = NumberOrNull(AResult.Machine);
  const probe::TImageDetail detail = AResult.Detail.value_or(probe::TImageDetail{});
  const char* arch = ArchOf(AResult);
  AObject["arch"] = arch != nullptr ? Json(arch) : Json();
  if (detail.DotNet) {
    AObject["dotnet"] = {{"ilonly", detail.DotNet->ILOnly},
                         {"requires_32bit", detail.DotNet->Requires32Bit},
                         {"prefers_32bit", detail.DotNet->Prefers32Bit}};
  } else {
    AObject["dotnet"] = nullptr;
  }
  const String summary = probe::DescribeResult(AResult);
  AObject["summary"] = summary.empty() ? Json() : Json(rtl::ToUtf8(summary));
  Json kinds = Json::array();
  const probe::TProcessKinds loadsInto = LoadsIntoOf(AResult);
  for (const probe::TProcessKind kind : probe::kProcessKinds) {
    if (loadsInto.Has(kind)) kinds.push_back(std::string(probe::ProcessKindName(kind)));
  }
  AObject["loads_into"] = std::move(kinds);
}

// A CSV field, quoted when it must be, its quotes doubled.
void AppendCsvField(String& AOut, rtl::StringView AText) {
  if (AText.find_first_of(u",\"\r\n") == rtl::StringView::npos) {
    AOut += AText;
    return;
  }
  AOut += u'"';
  for (const char16_t unit : AText) {
    if (unit == u'"') AOut += u'"';
    AOut += unit;
  }
  AOut += u'"';
}

// The CSV's dotnet column: the CLR flags under the JSON's names.
String DotNetField(const std::optional<probe::TImageDetail>& ADetail) {
  if (!ADetail || !ADetail->DotNet) return String();
  const auto flag = [](const char16_t* AName, bool AValue) {
    return String(AName) + (AValue ? u"=true" : u"=false");
  };
  return flag(u"ilonly", ADetail->DotNet->ILOnly) + u" " +
         flag(u"requires_32bit", ADetail->DotNet->Requires32Bit) + u" " +
         flag(u"prefers_32bit", ADetail->DotNet->Prefers32Bit);
}

// The CSV's loads_into column: the kinds joined by spaces.
String LoadsIntoField(const probe::TProbeResult& AResult) {
  const probe::TProcessKinds loadsInto = LoadsIntoOf(AResult);
  String field;
  for (const probe::TProcessKind kind : probe::kProcessKinds) {
    if (!loadsInto.Has(kind)) continue;
    if (!field.empty()) field += u' ';
    field += rtl::FromUtf8(probe::ProcessKindName(kind));
  }
  return field;
}

}  // namespace

probe::TProcessKinds LoadsIntoOf(const probe::TProbeResult& AResult) {
  if (!probe::IsVerdict(AResult) || !AResult.Machine) return {};
  return probe::LoadsInto(*AResult.Machine, AResult.Magic,
                          AResult.Detail.value_or(probe::TImageDetail{}));
}

bool NamesNoFile(const TEntry& AEntry) {
  return AEntry.Result.Outcome == probe::TOutcome::NotFound ||
         AEntry.Result.Outcome == probe::TOutcome::NoPath;
}

bool IsError(const TEntry& AEntry) { return FailureOf(AEntry).Failed() || NamesNoFile(AEntry); }

String ErrorText(const TEntry& AEntry) {
  TFailure failure = FailureOf(AEntry);
  // Asked only now: the window's "not found" needs no reason.
  if (!failure.Failed() && NamesNoFile(AEntry)) failure = TFailure::OfSystem(rtl::NoFileError(AEntry.Path));
  return FailureText(failure);
}

void AppendName(String& AOut, StringView AName) {
  // Most names hold no control character: they go in whole.
  const std::size_t clean = FirstControl(AName);
  AOut.append(AName.substr(0, clean));
  for (auto it = AName.begin() + static_cast<std::ptrdiff_t>(clean); it != AName.end(); ++it) {
    if (!IsControl(*it)) {
      AOut += *it;
      continue;
    }
    // Each byte of the character's UTF-8 form, as three octal digits.
    for (const unsigned char byte : rtl::ToUtf8(StringView(&*it, 1))) {
      AOut += u'\\';
      AOut += static_cast<char16_t>(u'0' + (byte >> 6));
      AOut += static_cast<char16_t>(u'0' + ((byte >> 3) & 7));
      AOut += static_cast<char16_t>(u'0' + (byte & 7));
    }
  }
}

bool HasVerdict(const TEntry& AEntry) { return !IsError(AEntry) && probe::IsVerdict(AEntry.Result); }

bool PassesFilter(const TFilter& AFilter, const TEntry& AEntry) {
  if (!AFilter.Active()) return true;
  if (!HasVerdict(AEntry)) return false;
  if (AFilter.Bits && AEntry.Result.Bits != AFilter.Bits) return false;
  if (AFilter.LoadsInto && !LoadsIntoOf(AEntry.Result).Has(*AFilter.LoadsInto)) return false;
  if (AFilter.Arches.empty()) return true;
  const char* arch = ArchOf(AEntry.Result);
  return arch != nullptr &&
         std::find(AFilter.Arches.begin(), AFilter.Arches.end(), arch) != AFilter.Arches.end();
}

void AppendNullLines(String& AOut, const TEntry& AEntry, bool ADetail) {
  AOut.append(AEntry.Path).append(1, u'\0');
  AppendTextLines(AOut, AEntry, false, ADetail);
}

void AppendCsvRecord(String& AOut, const TEntry& AEntry) {
  const probe::TProbeResult& result = AEntry.Result;
  const bool error = IsError(AEntry);
  const bool rawName = rtl::HasEscapedBytes(AEntry.Path);
  AppendCsvField(AOut, rawName ? rtl::FromUtf8(rtl::ToUtf8(AEntry.Path)) : AEntry.Path);
  AOut += u',';
  if (error) {
    AOut += u",,,,,,";
  } else {
    const char* arch = ArchOf(result);
    AppendCsvField(AOut, result.Report);
    AOut += u',';
    if (result.Bits) AOut += rtl::FromUtf8(std::to_string(*result.Bits));
    AOut += u',';
    if (result.Machine) AOut += rtl::FromUtf8(std::to_string(*result.Machine));
    AOut += u',';
    if (arch != nullptr) AOut += rtl::FromUtf8(arch);
    AOut += u',';
    AOut += DotNetField(result.Detail);
    AOut += u',';
    AppendCsvField(AOut, probe::DescribeResult(result));
    AOut += u',';
    AOut += LoadsIntoField(result);
  }
  AOut += u',';
  if (rawName) AOut += rtl::FromUtf8(Base64(rtl::ToSystemPath(AEntry.Path)));
  AOut += u',';
  if (error) AppendCsvField(AOut, ErrorText(AEntry));
  AOut += u"\r\n";
}

void AppendTextLines(String& AOut, const TEntry& AEntry, bool AWithPath, bool ADetail) {
  if (AWithPath) {
    AppendName(AOut, AEntry.Path);
    AOut.append(u"\t");
  }
  AOut.append(AEntry.Result.Report).append(u"\n");
  if (ADetail) {
    const String summary = probe::DescribeResult(AEntry.Result);
    if (!summary.empty()) AOut.append(SDetailIndent).append(summary).append(u"\n");
  }
}

std::string JsonLine(const TEntry& AEntry) {
  Json object;
  PutPath(object, AEntry.Path);
  if (IsError(AEntry)) {
    object["error"] = rtl::ToUtf8(ErrorText(AEntry));
  } else {
    PutResult(object, AEntry.Result);
  }
  return object.dump(-1, ' ', kJsonAsciiOnly) + "\n";
}

String ErrorLine(const TEntry& AEntry) {
  String line = u"tarnwick-probe: ";
  AppendName(line, AEntry.Path);
  line.append(u": ").append(ErrorText(AEntry));
  return line;
}

std::string Base64(std::string_view ABytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < ABytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, ABytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<std::uint8_t>(ABytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

void BeginCsv(TOutput& AOutput, rtl::StringView AHeader) {
#ifdef _WIN32
  if (!AOutput.OutputIsTerminal()) AOutput.WriteUtf8("\xEF\xBB\xBF");
#endif
  AOutput.Write(AHeader);
}

void TPrinter::Begin() {
  if (FSettings.Format == TFormat::Csv) BeginCsv(FOutput, SCsvHeader);
}

void TPrinter::Print(const TEntry& AEntry) {
  // A link that leads nowhere, or a file gone since its folder was listed:
  // the walk passes over it, as over the other things that are not files.
  if (!AEntry.Named && !FSettings.All && AEntry.Result.Outcome == probe::TOutcome::NotFound) {
    return;
  }
  if (!AEntry.IsFolder) ++FCounts.Files;
  if (IsError(AEntry)) {
    FFailed = true;
    ++FCounts.Errors;
    FOutput.Error(ErrorLine(AEntry));
    if (FSettings.Quiet) return;
    if (FSettings.Format == TFormat::Json) {
      FOutput.WriteUtf8(JsonLine(AEntry));
    } else if (FSettings.Format == TFormat::Csv) {
      FLine.clear();
      AppendCsvRecord(FLine, AEntry);
      FOutput.Write(FLine);
    }
    return;
  }
  const bool verdict = probe::IsVerdict(AEntry.Result);
  if (verdict) {
    const probe::TLayout* width = probe::FindLayout(AEntry.Result.Magic);
    if (width != nullptr) ++FCounts.Verdicts[static_cast<std::size_t>(width - probe::kLayouts)];
  } else if (AEntry.Result.Outcome == probe::TOutcome::Undetermined) {
    ++FCounts.Undetermined;
  }
  // Left out by the filters (with -v, kept by them): neither listed nor a
  // match. -v lists only verdicts, as the filters do.
  if (FSettings.Invert ? !verdict || PassesFilter(FSettings.Filter, AEntry)
                       : !PassesFilter(FSettings.Filter, AEntry)) {
    return;
  }
  FMatched = FMatched || verdict;
  if (!AEntry.Named && !verdict && !FSettings.All) return;
  if (FSettings.Quiet) return;
  if (FSettings.Format == TFormat::Json) {
    FOutput.WriteUtf8(JsonLine(AEntry));
    return;
  }
  FLine.clear();
  if (FSettings.PathsOnly) {
    // For other programs: the name exactly, as grep -l and find give it.
    FLine.append(AEntry.Path).append(1, FSettings.Null ? u'\0' : u'\n');
  } else if (FSettings.Format == TFormat::Csv) {
    AppendCsvRecord(FLine, AEntry);
  } else if (FSettings.Null && FSettings.WithPath) {
    AppendNullLines(FLine, AEntry, FSettings.Format == TFormat::Detail);
  } else {
    AppendTextLines(FLine, AEntry, FSettings.WithPath, FSettings.Format == TFormat::Detail);
  }
  FOutput.Write(FLine);
}

int TPrinter::Status() const {
  if (FSettings.Quiet && FMatched) return 0;
  if (FFailed) return 2;
  return FMatched ? 0 : 1;
}

String SummaryLine(const TCounts& ACounts) {
  const auto count = [](std::uint64_t ANumber, const char* AOne, const char* AMany) {
    return std::to_string(ANumber) + " " + (ANumber == 1 ? AOne : AMany);
  };
  String line = rtl::FromUtf8("tarnwick-probe: " + count(ACounts.Files, "file", "files") + " probed: ");
  for (std::size_t i = 0; i < std::size(probe::kLayouts); ++i) {
    line += rtl::FromUtf8(std::to_string(ACounts.Verdicts[i]) + " ");
    line.append(probe::kLayouts[i].Words).append(u", ");
  }
  line += rtl::FromUtf8(std::to_string(ACounts.Undetermined) + " ");
  line.append(probe::SUndetermined);
  line += rtl::FromUtf8(", " + count(ACounts.Errors, "error", "errors"));
  return line;
}

std::optional<String> FoundText(const TDependency& ADependency) {
  if (!ADependency.Path.empty()) return ADependency.Path;
  if (IsFound(ADependency)) return String(u"system");
  return std::nullopt;
}

String WhereText(const TDependency& ADependency) { return FoundText(ADependency).value_or(u"not found"); }

std::string FailureNote(const TDependency& ADependency, probe::TProcessKind AKind) {
  std::string note;
  const auto add = [&note](const std::string& APart) { note += (note.empty() ? "" : "; ") + APart; };
  if (!ADependency.Error.empty()) add(ADependency.Error);
  if (IsFound(ADependency) && ADependency.Error.empty() && !ADependency.Loads) {
    add("does not load into " + std::string(probe::ProcessKindName(AKind)));
  }
  if (!ADependency.Missing.empty()) {
    std::string lacks = "lacks ";
    for (std::size_t i = 0; i < ADependency.Missing.size(); ++i) {
      lacks += (i == 0 ? "" : ", ") + ADependency.Missing[i].Function;
    }
    add(lacks);
  }
  if (SeverityOf(ADependency) == TSeverity::Warning) {
    note += note.empty() ? "(delay-loaded: warning)" : " (delay-loaded: warning)";
  }
  return note;
}

void AppendDependencyLine(String& AOut, const TDependency& ADependency, probe::TProcessKind AKind) {
  AOut += SDetailIndent;
  AppendName(AOut, rtl::FromUtf8(ADependency.Name));
  AOut += u'\t';
  AppendName(AOut, WhereText(ADependency));
  AOut += u'\t';
  AOut += ADependency.Probe.Outcome == probe::TOutcome::NoPath ? String(u"-") : ADependency.Probe.Report;
  const std::string note = FailureNote(ADependency, AKind);
  if (!note.empty()) AOut += u'\t' + rtl::FromUtf8(note);
  AOut += u'\n';
}

namespace {

bool HasReport(const TDependency& ADependency) {
  return ADependency.Error.empty() && ADependency.Probe.Outcome != probe::TOutcome::NoPath;
}

}  // namespace

std::string DependencyJson(const TClosure& AClosure, const TDependency& ADependency) {
  Json object;
  PutPath(object, AClosure.Image);
  object["needed_by"] = rtl::ToUtf8(ADependency.NeededBy);
  object["name"] = ADependency.Name;
  const std::optional<String> found = FoundText(ADependency);
  object["found"] = found ? Json(rtl::ToUtf8(*found)) : Json();
  object["delay"] = ADependency.Delay;
  const bool report = HasReport(ADependency);
  object["report"] = report ? Json(rtl::ToUtf8(ADependency.Probe.Report)) : Json();
  object["bits"] = report ? NumberOrNull(ADependency.Probe.Bits) : Json();
  const char* arch = report ? ArchOf(ADependency.Probe) : nullptr;
  object["arch"] = arch != nullptr ? Json(arch) : Json();
  object["loads"] = ADependency.Loads;
  Json missing = Json::array();
  for (const TMissingFunction& function : ADependency.Missing) missing.push_back(function.Function);
  object["missing"] = std::move(missing);
  if (!ADependency.Error.empty()) object["error"] = ADependency.Error;
  return object.dump(-1, ' ', kJsonAsciiOnly) + "\n";
}

void AppendDependencyCsv(String& AOut, const TClosure& AClosure, const TDependency& ADependency) {
  const auto field = [&AOut](rtl::StringView AText, bool ALast = false) {
    AppendCsvField(AOut, AText);
    AOut += ALast ? u"\r\n" : u",";
  };
  field(AClosure.Image);
  field(ADependency.NeededBy);
  field(rtl::FromUtf8(ADependency.Name));
  field(FoundText(ADependency).value_or(String()));
  field(ADependency.Delay ? u"true" : u"false");
  const bool report = HasReport(ADependency);
  field(report ? ADependency.Probe.Report : String());
  field(report && ADependency.Probe.Bits ? rtl::FromUtf8(std::to_string(*ADependency.Probe.Bits)) : String());
  const char* arch = report ? ArchOf(ADependency.Probe) : nullptr;
  field(arch != nullptr ? rtl::FromUtf8(arch) : String());
  field(ADependency.Loads ? u"true" : u"false");
  String missing;
  for (const TMissingFunction& function : ADependency.Missing) {
    if (!missing.empty()) missing += u' ';
    missing += rtl::FromUtf8(function.Function);
  }
  field(missing, true);
}

}  // namespace tool
