#include "console/CommandLineMatches.h"

namespace console {
namespace {

bool IsTrimmed(char16_t AUnit) { return AUnit <= 0x0020; }

}  // namespace

bool CommandLineMatches(rtl::StringView AText, rtl::StringView ACmdLine) {
  std::size_t first = 0;
  std::size_t last = AText.size();
  while (first < last && IsTrimmed(AText[first])) ++first;
  while (last > first && IsTrimmed(AText[last - 1])) --last;
  const rtl::StringView trimmed = AText.substr(first, last - first);

  const std::size_t argumentLength = ACmdLine.size();
  if (argumentLength == 0 || argumentLength > trimmed.size()) return false;
  // The last LA + 1 units, or the whole text when it is exactly as long as
  // the argument.
  const std::size_t tailLength = std::min(argumentLength + 1, trimmed.size());
  rtl::String tail(trimmed.substr(trimmed.size() - tailLength));
  rtl::String argument(ACmdLine);
  rtl::UpperCase(tail);
  rtl::UpperCase(argument);
  return tail.find(argument) != rtl::String::npos;
}

}  // namespace console
