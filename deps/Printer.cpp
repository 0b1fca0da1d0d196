#include "deps/Printer.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "rtl/Paths.h"

namespace deps {
namespace {

using Json = nlohmann::ordered_json;

bool HasReport(const TDependency& ADependency) {
  return ADependency.Error.empty() && ADependency.Probe.Outcome != probe::TOutcome::NoPath;
}

// KEY, and KEY_bytes beside it when the text took a repair.
void PutText(Json& AObject, const std::string& AKey, const rtl::TShownText& AText) {
  AObject[AKey] = AText.Text;
  if (AText.Repaired()) AObject[AKey + "_bytes"] = rtl::Base64(AText.Bytes);
}

// The functions a DLL lacks, joined by spaces: their names, or with
// ABytes each name's exact bytes in base64.
String MissingField(const TDependency& ADependency, const TShownDependency& AShown, bool ABytes) {
  String joined;
  for (std::size_t i = 0; i < AShown.Missing.size(); ++i) {
    if (i > 0) joined += u' ';
    joined += rtl::FromUtf8(ABytes ? rtl::Base64(ADependency.Missing[i].Function) : AShown.Missing[i].Text);
  }
  return joined;
}

bool AnyRepaired(const std::vector<rtl::TShownText>& ATexts) {
  for (const rtl::TShownText& text : ATexts) {
    if (text.Repaired()) return true;
  }
  return false;
}

}  // namespace

TShownDependency Show(const TClosure& AClosure, const TDependency& ADependency) {
  TShownDependency shown;
  shown.Image = rtl::ShownPath(AClosure.Image);
  shown.NeededBy = rtl::ShownPath(ADependency.NeededBy);
  shown.Name = rtl::ShownBytes(ADependency.Name);
  if (const std::optional<String> found = FoundText(ADependency)) shown.Found = rtl::ShownPath(*found);
  for (const TMissingFunction& function : ADependency.Missing) {
    shown.Missing.push_back(rtl::ShownBytes(function.Function));
  }
  for (const std::string& name : ADependency.Chain) shown.Chain.push_back(rtl::ShownBytes(name));
  if (!ADependency.Forwarder.empty()) shown.Forwarder = rtl::ShownBytes(ADependency.Forwarder);
  return shown;
}

std::string StatusText(std::uint32_t AStatus) {
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(AStatus));
  return text;
}

bool ImageWasRead(const TClosure& AClosure) {
  const probe::TOutcome outcome = AClosure.ImageProbe.Outcome;
  return outcome == probe::TOutcome::Verdict || outcome == probe::TOutcome::Undetermined;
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
  if (!ADependency.SideBySide.empty()) add("side-by-side: " + ADependency.SideBySide);
  if (IsFound(ADependency) && ADependency.Error.empty() && !ADependency.Loads) {
    add("does not load into " + std::string(probe::ProcessKindName(AKind)));
  }
  if (!ADependency.Missing.empty()) {
    std::string lacks = "lacks ";
    for (std::size_t i = 0; i < ADependency.Missing.size(); ++i) {
      lacks += (i == 0 ? "" : ", ") + rtl::ShownBytes(ADependency.Missing[i].Function).Text;
    }
    add(lacks);
  }
  const std::string warning = IsAbsentExtension(ADependency)                       ? "(extension API set: warning)"
                              : SeverityOf(ADependency) == TSeverity::Warning ? "(delay-loaded: warning)"
                                                                              : "";
  if (!warning.empty()) note += note.empty() ? warning : " " + warning;
  return note;
}

void AppendImageLine(String& AOut, const TClosure& AClosure) {
  rtl::AppendName(AOut, AClosure.Image);
  AOut.append(u"\t").append(AClosure.ImageProbe.Report);
  // The image itself, judged for another kind of process, can fail too.
  if (AClosure.Kind && !AClosure.ImageLoads) {
    AOut += u"\tdoes not load into " + rtl::FromUtf8(probe::ProcessKindName(*AClosure.Kind));
  }
  // Nor does a program whose activation context cannot be made.
  if (!AClosure.SideBySide.empty()) AOut += u"\tside-by-side: " + rtl::FromUtf8(AClosure.SideBySide);
  AOut += u'\n';
}

void AppendDependencyLine(String& AOut, const TClosure& AClosure, const TDependency& ADependency) {
  AOut += u"    ";
  AppendDependencyFields(AOut, AClosure, ADependency);
}

void AppendShownName(String& AOut, std::string_view AName) {
  // Nearly every name is printable ASCII, which is shown as it is.
  if (std::all_of(AName.begin(), AName.end(), [](char AChar) { return AChar >= 0x20 && AChar < 0x7F; })) {
    const std::size_t at = AOut.size();
    AOut.resize(at + AName.size());
    std::copy(AName.begin(), AName.end(), AOut.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  rtl::AppendName(AOut, rtl::FromUtf8(rtl::ShownBytes(AName).Text));
}

void AppendDependencyFields(String& AOut, const TClosure& AClosure, const TDependency& ADependency) {
  AppendShownName(AOut, ADependency.Name);
  AOut += u'\t';
  // Paths, as the probe's text lines give them: the name's own bytes.
  if (!ADependency.Path.empty()) {
    rtl::AppendName(AOut, ADependency.Path);
  } else {
    rtl::AppendName(AOut, WhereText(ADependency));
  }
  AOut += u'\t';
  if (ADependency.Probe.Outcome == probe::TOutcome::NoPath) {
    AOut += u'-';
  } else {
    AOut += ADependency.Probe.Report;
  }
  // The note names functions and manifests' assemblies, which may hold
  // anything: escaped as names are.
  const std::string note = FailureNote(ADependency, *AClosure.Kind);
  if (!note.empty()) {
    AOut += u'\t';
    rtl::AppendName(AOut, rtl::FromUtf8(note));
  }
  AOut += u'\n';
}

namespace {

// The fields of a record that a dependency and the image share, in the
// forms' order. AImage: the image's own record.
struct TRecord {
  const TDependency& Dependency;
  TShownDependency Shown;
  bool Image;
  bool Report;  // the file's headers were read
  std::optional<std::uint32_t> Status;
};

TRecord DependencyRecord(const TClosure& AClosure, const TDependency& ADependency) {
  return {ADependency, Show(AClosure, ADependency), false, HasReport(ADependency), StatusOf(ADependency)};
}

// The image as a dependency of nothing, so that its record is made as theirs are.
TDependency ImageAsDependency(const TClosure& AClosure) {
  TDependency image;
  image.Name = rtl::ToSystemPath(String(rtl::ExtractFileName(AClosure.Image)));
  image.Probe = AClosure.ImageProbe;
  if (ImageWasRead(AClosure)) {
    image.FoundIn = TFoundIn::ImageFolder;
    image.Path = AClosure.Image;
  }
  image.Error = AClosure.Error;
  image.Loads = AClosure.ImageLoads;
  image.Chain = {image.Name};
  image.SideBySide = AClosure.SideBySide;
  return image;
}

TRecord ImageRecord(const TClosure& AClosure, const TDependency& AImage) {
  return {AImage, Show(AClosure, AImage), true, ImageWasRead(AClosure), ImageStatusOf(AClosure)};
}

std::string RecordJson(const TRecord& ARecord) {
  const TDependency& dependency = ARecord.Dependency;
  const TShownDependency& shown = ARecord.Shown;
  Json object;
  PutText(object, "path", shown.Image);
  if (ARecord.Image) {
    object["needed_by"] = nullptr;
  } else {
    PutText(object, "needed_by", shown.NeededBy);
  }
  PutText(object, "name", shown.Name);
  if (shown.Found) {
    PutText(object, "found", *shown.Found);
  } else {
    object["found"] = nullptr;
  }
  object["delay"] = dependency.Delay;
  const bool report = ARecord.Report;
  object["report"] = report ? Json(rtl::ToUtf8(dependency.Probe.Report)) : Json();
  object["bits"] = report && dependency.Probe.Bits ? Json(*dependency.Probe.Bits) : Json();
  const char* arch = report ? probe::ArchOf(dependency.Probe) : nullptr;
  object["arch"] = arch != nullptr ? Json(arch) : Json();
  object["loads"] = dependency.Loads;
  Json missing = Json::array();
  for (const rtl::TShownText& function : shown.Missing) missing.push_back(function.Text);
  object["missing"] = std::move(missing);
  if (AnyRepaired(shown.Missing)) {
    Json bytes = Json::array();
    for (const TMissingFunction& function : dependency.Missing) bytes.push_back(rtl::Base64(function.Function));
    object["missing_bytes"] = std::move(bytes);
  }
  Json chain = Json::array();
  for (const rtl::TShownText& name : shown.Chain) chain.push_back(name.Text);
  object["chain"] = std::move(chain);
  object["ntstatus"] = ARecord.Status ? Json(StatusText(*ARecord.Status)) : Json();
  object["forwarder"] = shown.Forwarder ? Json(shown.Forwarder->Text) : Json();
  if (!dependency.SideBySide.empty()) object["side_by_side"] = rtl::ShownBytes(dependency.SideBySide).Text;
  if (!dependency.Error.empty()) object["error"] = rtl::ShownBytes(dependency.Error).Text;
  return object.dump(-1, ' ', rtl::kJsonAsciiOnly) + "\n";
}

String ChainText(const std::vector<rtl::TShownText>& AChain) {
  std::string text;
  for (const rtl::TShownText& name : AChain) {
    if (!text.empty()) text += " > ";
    text += name.Text;
  }
  return rtl::FromUtf8(text);
}

void AppendRecordCsv(String& AOut, const TRecord& ARecord) {
  const TDependency& dependency = ARecord.Dependency;
  const TShownDependency& shown = ARecord.Shown;
  const auto field = [&AOut](rtl::StringView AText, bool ALast = false) {
    rtl::AppendCsvField(AOut, AText);
    AOut += ALast ? u"\r\n" : u",";
  };
  const auto text = [](const rtl::TShownText& AText) { return rtl::FromUtf8(AText.Text); };
  const auto bytes = [](const rtl::TShownText& AText) { return rtl::FromUtf8(rtl::Base64(AText.Bytes)); };
  field(text(shown.Image));
  field(ARecord.Image ? String() : text(shown.NeededBy));
  field(text(shown.Name));
  field(shown.Found ? text(*shown.Found) : String());
  field(dependency.Delay ? u"true" : u"false");
  const bool report = ARecord.Report;
  field(report ? dependency.Probe.Report : String());
  field(report && dependency.Probe.Bits ? rtl::FromUtf8(std::to_string(*dependency.Probe.Bits)) : String());
  const char* arch = report ? probe::ArchOf(dependency.Probe) : nullptr;
  field(arch != nullptr ? rtl::FromUtf8(arch) : String());
  field(dependency.Loads ? u"true" : u"false");
  field(MissingField(dependency, shown, false));
  field(ChainText(shown.Chain));
  field(ARecord.Status ? rtl::FromUtf8(StatusText(*ARecord.Status)) : String());
  field(shown.Forwarder ? text(*shown.Forwarder) : String());
  field(rtl::FromUtf8(rtl::ShownBytes(dependency.Error).Text));
  field(bytes(shown.Image));
  field(ARecord.Image ? String() : bytes(shown.NeededBy));
  field(bytes(shown.Name));
  field(shown.Found ? bytes(*shown.Found) : String());
  field(AnyRepaired(shown.Missing) ? MissingField(dependency, shown, true) : String(), true);
}

}  // namespace

std::string DependencyJson(const TClosure& AClosure, const TDependency& ADependency) {
  return RecordJson(DependencyRecord(AClosure, ADependency));
}

std::string ImageJson(const TClosure& AClosure) {
  const TDependency image = ImageAsDependency(AClosure);
  return RecordJson(ImageRecord(AClosure, image));
}

void AppendDependencyCsv(String& AOut, const TClosure& AClosure, const TDependency& ADependency) {
  AppendRecordCsv(AOut, DependencyRecord(AClosure, ADependency));
}

void AppendImageCsv(String& AOut, const TClosure& AClosure) {
  const TDependency image = ImageAsDependency(AClosure);
  AppendRecordCsv(AOut, ImageRecord(AClosure, image));
}

namespace {

// What Windows says of a status, in the words of its message table
// ("NTSTATUS Values", [MS-ERREF] 2.3.1), and of a delay-loaded call that
// fails ("Exceptions (C/C++)").
std::string StatusWords(std::uint32_t AStatus, const std::string& ADll, const std::string& AFunction) {
  switch (AStatus) {
    case status::kDllNotFound:
      return "This application has failed to start because " + ADll + " was not found.";
    case status::kInvalidImageFormat:
      return ADll + " is either not designed to run on Windows or it contains an error.";
    case status::kEntryPointNotFound:
      return "The procedure entry point " + AFunction + " could not be located in the dynamic link library " +
             ADll + ".";
    case status::kOrdinalNotFound:
      return "The ordinal " + AFunction.substr(1) + " could not be located in the dynamic link library " + ADll +
             ".";
    case status::kSxsCantGenActCtx:
      return "Windows was not able to process the application binding information.";
    case status::kDelayModNotFound:
      return "The program starts; its first call into " + ADll + " raises this exception: it cannot be loaded.";
    case status::kDelayProcNotFound:
      return "The program starts; its call to " + AFunction + " of " + ADll + " raises this exception.";
    default:
      return {};
  }
}

void AppendFailureLine(String& AOut, const TShownDependency& AShown, const TDependency& ADependency,
                       std::uint32_t AStatus) {
  // The function that the status names: the first that fails at start, or
  // when only delay-loaded calls fail, the first of those.
  const TMissingFunction* function = nullptr;
  for (const TMissingFunction& missing : ADependency.Missing) {
    if (!function || (function->Delay && !missing.Delay)) function = &missing;
  }
  const std::string name = AShown.Name.Text;
  std::string line = "! " + rtl::ToUtf8(ChainText(AShown.Chain)) + ": " + StatusText(AStatus) + ": " +
                     StatusWords(AStatus, name, function ? rtl::ShownBytes(function->Function).Text : "");
  // Why, where the status alone does not say it.
  const std::string& forwarder = function && !function->Forwarder.empty() ? function->Forwarder
                                                                           : ADependency.Forwarder;
  if (!ADependency.SideBySide.empty()) line += " (" + rtl::ShownBytes(ADependency.SideBySide).Text + ")";
  if (!forwarder.empty()) line += " (forwarder " + rtl::ShownBytes(forwarder).Text + ")";
  AOut += u"    ";
  rtl::AppendName(AOut, rtl::FromUtf8(line));
  AOut += u'\n';
}

}  // namespace

void AppendFailureLines(String& AOut, const TClosure& AClosure) {
  if (const std::optional<std::uint32_t> status = ImageStatusOf(AClosure)) {
    const TDependency image = ImageAsDependency(AClosure);
    AppendFailureLine(AOut, Show(AClosure, image), image, *status);
  }
  for (const TDependency& dependency : AClosure.Dependencies) {
    if (const std::optional<std::uint32_t> status = StatusOf(dependency)) {
      AppendFailureLine(AOut, Show(AClosure, dependency), dependency, *status);
    }
  }
}

}  // namespace deps
