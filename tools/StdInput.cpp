#include "tools/StdInput.h"

#include <array>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/StdIn.h"

namespace tool {
namespace {

// Every byte of AStream from where it stands to its end.
std::string ReadAll(rtl::TStream& AStream) {
  std::string bytes;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const std::size_t count = AStream.Read(chunk.data(), chunk.size());
    if (count == 0) return bytes;
    bytes.append(chunk.data(), count);
  }
}

}  // namespace

bool IsStandardInput(rtl::StringView APath) { return APath == SStandardInputName; }

void ProbeStandardInput(TEntry& AEntry, bool AWithDetail) {
  rtl::TSequentialStream stream(rtl::StandardInput());
  AEntry.Result = probe::ProbeStreamResult(stream, AWithDetail);
}

std::vector<String> SplitPathList(std::string_view ABytes, char ASeparator,
                                  std::vector<std::size_t>* AEmptyNames) {
  std::vector<String> paths;
  for (std::size_t number = 1; !ABytes.empty(); ++number) {
    const std::size_t end = ABytes.find(ASeparator);
    std::string_view name = ABytes.substr(0, end);
    if (ASeparator == '\n' && !name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.empty()) {
      paths.push_back(rtl::FromSystemPath(name));
    } else if (AEmptyNames != nullptr && ASeparator == '\0') {
      AEmptyNames->push_back(number);
    }
    if (end == std::string_view::npos) break;
    ABytes.remove_prefix(end + 1);
  }
  return paths;
}

TPathList ReadPathList(const String& AListPath, char ASeparator) {
  TPathList list;
  std::string bytes;
  if (IsStandardInput(AListPath)) {
    rtl::TSequentialStream stream(rtl::StandardInput());
    bytes = ReadAll(stream);
    if (stream.ReadError() != 0) list.Failure = TFailure::OfSystem(stream.ReadError());
  } else {
    try {
      auto file = rtl::TFileStream::OpenIfFile(AListPath);
      if (file) {
        bytes = ReadAll(*file);
      } else {
        list.Failure = TFailure::OfSystem(rtl::kNoSuchFileError);
      }
    } catch (const rtl::EFOpenError& error) {
      list.Failure = TFailure::OfSystem(error.ErrorCode());
    }
  }
  if (!list.Failure.Failed()) list.Paths = SplitPathList(bytes, ASeparator, &list.EmptyNames);
  return list;
}

}  // namespace tool
