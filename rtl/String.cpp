#include "rtl/String.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rtl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A byte of a system path that is not UTF-8 lives in the String as this
// surrogate plus the byte; only bytes 0x80..0xFF can be malformed.
constexpr char16_t kEscapeBase = 0xDC00;
bool IsEscapedByte(char32_t u) { return u >= 0xDC80 && u <= 0xDCFF; }

// Copies AText's units to ATo, each as one unit of the other width, and
// returns how many from the start are ASCII, which is all that the copy got
// right. Paths and reports are mostly ASCII, and a walk converts two paths
// for every file it finds: the common case, all of it, takes one pass with
// no early exit, which the compiler turns into a few vector instructions.
template <typename From, typename To>
std::size_t CopyAscii(std::basic_string_view<From> AText, To* ATo) {
  using TUnsigned = std::make_unsigned_t<From>;
  unsigned any = 0;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const TUnsigned unit = static_cast<TUnsigned>(AText[i]);
    any |= unit;
    ATo[i] = static_cast<To>(unit);
  }
  if (any < 0x80) return AText.size();
  std::size_t i = 0;
  while (static_cast<TUnsigned>(AText[i]) < 0x80) ++i;
  return i;
}

// Appends text to AOut. AEscapeBytes: a lone U+DC80..U+DCFF goes out as its
// byte instead of U+FFFD.
void EncodeUtf8(StringView text, bool AEscapeBytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  const std::size_t ascii = CopyAscii(text, out.data() + start);
  out.resize(start + ascii);
  for (std::size_t i = ascii; i < text.size(); ++i) {
    char32_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (AEscapeBytes && IsEscapedByte(u)) {
      out += static_cast<char>(u - kEscapeBase);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
}

std::string EncodeUtf8(StringView text, bool AEscapeBytes) {
  std::string out;
  EncodeUtf8(text, AEscapeBytes, out);
  return out;
}

// Appends text to out. AEscapeBytes: a malformed byte becomes U+DC00 + byte
// instead of U+FFFD.
void DecodeUtf8(std::string_view text, bool AEscapeBytes, String& out) {
  // As in EncodeUtf8: the leading ASCII run needs no decoding.
  const std::size_t start = out.size();
  out.resize(start + text.size());
  std::size_t i = CopyAscii(text, out.data() + start);
  if (i == text.size()) return;
  out.resize(start + i);
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid) {
      AppendUtf16(out, cp);
      i += length;
    } else {
      AppendUtf16(out, AEscapeBytes ? kEscapeBase + lead : kReplacement);
      ++i;  // resynchronise on the next byte
    }
  }
}

String DecodeUtf8(std::string_view text, bool AEscapeBytes) {
  String out;
  DecodeUtf8(text, AEscapeBytes, out);
  return out;
}

}  // namespace

std::string ToUtf8(StringView text) { return EncodeUtf8(text, false); }
String FromUtf8(std::string_view text) { return DecodeUtf8(text, false); }
std::string ToSystemPath(StringView APath) { return EncodeUtf8(APath, true); }
void AppendSystemPath(std::string& AOut, StringView APath) { EncodeUtf8(APath, true, AOut); }
String FromSystemPath(std::string_view ABytes) { return DecodeUtf8(ABytes, true); }
void AppendFromSystemPath(String& AOut, std::string_view ABytes) { DecodeUtf8(ABytes, true, AOut); }

bool HasEscapedBytes(StringView APath) {
  for (std::size_t i = 0; i < APath.size(); ++i) {
    if (IsHighSurrogate(APath[i]) && i + 1 < APath.size() && IsLowSurrogate(APath[i + 1])) {
      ++i;
    } else if (IsEscapedByte(APath[i])) {
      return true;
    }
  }
  return false;
}

void UpperCase(String& AText) {
  if (AText.empty()) return;
#ifdef _WIN32
  CharUpperBuffW(reinterpret_cast<wchar_t*>(AText.data()), static_cast<DWORD>(AText.size()));
#else
  for (char16_t& unit : AText) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // half of a pair: no letter by itself
    const auto upper = std::towupper(static_cast<wint_t>(unit));
    if (upper <= 0xFFFF) unit = static_cast<char16_t>(upper);
  }
#endif
}

String Format(StringView APattern, std::initializer_list<StringView> AArgs) {
  String out;
  auto arg = AArgs.begin();
  for (std::size_t i = 0; i < APattern.size(); ++i) {
    if (APattern[i] == u'%' && i + 1 < APattern.size() && APattern[i + 1] == u's' &&
        arg != AArgs.end()) {
      out += *arg++;
      ++i;
    } else {
      out += APattern[i];
    }
  }
  return out;
}

std::string AsciiLower(std::string_view AText) {
  std::string lower(AText);
  for (char& c : lower) c = AsciiLowerChar(c);
  return lower;
}

}  // namespace rtl
