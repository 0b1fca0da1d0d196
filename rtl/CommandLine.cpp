#include "rtl/CommandLine.h"

#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rtl {
namespace {

std::optional<String>& CommandLineOverride() {
  static std::optional<String> value;
  return value;
}

String ProcessCommandLine() {
  if (CommandLineOverride()) return *CommandLineOverride();
#ifdef _WIN32
  return FromWide(GetCommandLineW());
#else
  return String();
#endif
}

// One token from APos on; APos ends behind it.
String NextToken(StringView ALine, std::size_t& APos) {
  const auto at = [&](std::size_t i) -> char16_t { return i < ALine.size() ? ALine[i] : 0; };
  for (;;) {
    while (at(APos) >= 1 && at(APos) <= u' ') ++APos;
    if (at(APos) == u'"' && at(APos + 1) == u'"') {
      APos += 2;
      continue;
    }
    break;
  }
  String token;
  while (at(APos) > u' ') {
    if (at(APos) == u'"') {
      ++APos;
      while (at(APos) != 0 && at(APos) != u'"') token += ALine[APos++];
      if (at(APos) != 0) ++APos;
    } else {
      token += ALine[APos++];
    }
  }
  return token;
}

}  // namespace

std::vector<String> SplitCommandLine(StringView ACommandLine) {
  // The line ends at its first NUL, as the system's string would.
  const StringView line = ACommandLine.substr(0, ACommandLine.find(u'\0'));
  std::vector<String> tokens;
  std::size_t pos = 0;
  tokens.push_back(NextToken(line, pos));
  for (;;) {
    String token = NextToken(line, pos);
    if (token.empty()) break;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

int ParamCount() { return static_cast<int>(SplitCommandLine(ProcessCommandLine()).size()) - 1; }

String ParamStr(int AIndex) {
  const auto tokens = SplitCommandLine(ProcessCommandLine());
  return AIndex >= 0 && AIndex < static_cast<int>(tokens.size()) ? tokens[AIndex] : String();
}

void SetCommandLine(String ACommandLine) { CommandLineOverride() = std::move(ACommandLine); }

}  // namespace rtl
