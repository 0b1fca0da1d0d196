// Arbitrary UTF-16 text through the console decision rule and the
// command-line tokenizer.
#include <cstdlib>
#include <cstring>

#include "console/CommandLineMatches.h"
#include "rtl/CommandLine.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

bool IsTrimmed(char16_t AUnit) { return AUnit <= 0x20; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  rtl::String units(ASize / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), AData, units.size() * 2);

  // The tokenizer: every argument is non-empty and no quote survives.
  const auto tokens = rtl::SplitCommandLine(units);
  Check(!tokens.empty());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Check(i == 0 || !tokens[i].empty());
    Check(tokens[i].find(u'"') == rtl::String::npos);
    Check(tokens[i].find(u'\0') == rtl::String::npos);
  }

  // The decision rule, on the text split where the first unit says.
  if (units.empty()) return 0;
  const std::size_t split = units[0] % units.size();
  const rtl::StringView text = rtl::StringView(units).substr(1, split);
  const rtl::StringView argument = rtl::StringView(units).substr(1 + split);
  const bool matches = console::CommandLineMatches(text, argument);

  std::size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  const rtl::StringView trimmed = text.substr(first, last - first);
  if (argument.empty() || argument.size() > trimmed.size()) Check(!matches);
  if (!argument.empty() && trimmed.ends_with(argument)) Check(matches);
  return 0;
}
