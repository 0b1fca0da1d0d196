#pragma once
// Text is UTF-16 throughout the program: lengths and positions count code units.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rtl {

using String = std::u16string;
using StringView = std::u16string_view;

// Lossless for valid input; an unpaired surrogate or a malformed byte
// sequence becomes U+FFFD.
std::string ToUtf8(StringView text);
String FromUtf8(std::string_view text);

// A POSIX path is a string of bytes that need not be UTF-8. Inside the
// program each byte that is not part of a valid UTF-8 sequence is kept as the
// lone surrogate U+DC80..U+DCFF (the "surrogateescape" rule), so that bytes ->
// String -> bytes is exact for every name the system can hand us.
String FromSystemPath(std::string_view ABytes);
// The same, appended to AOut: a walk joins each name to its folder's path.
void AppendFromSystemPath(String& AOut, std::string_view ABytes);
// The reverse; any other lone surrogate becomes U+FFFD.
std::string ToSystemPath(StringView APath);

// AText with its ASCII letters in lower case, every other byte as it is: as
// Windows compares the names of DLLs, API sets and assemblies.
std::string AsciiLower(std::string_view AText);
// The same, appended to AOut: output is built in one buffer.
void AppendSystemPath(std::string& AOut, StringView APath);
// True when APath holds a byte kept by FromSystemPath, that is when the name
// it came from is not valid UTF-8.
bool HasEscapedBytes(StringView APath);

// A hash of a name, for the tables that look names up by the ten thousand:
// eight bytes a step, quick rather than strong. Stable within a run only.
inline std::uint64_t NameHash(std::string_view AName) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = AName.size() * kMultiplier;
  std::size_t at = 0;
  for (; at + 8 <= AName.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, AName.data() + at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = at; i < AName.size(); ++i) tail = (tail << 8) | static_cast<unsigned char>(AName[i]);
  hash = (hash ^ tail) * kMultiplier;
  return hash ^ (hash >> 32);
}
struct TNameHash {
  std::size_t operator()(std::string_view AName) const { return static_cast<std::size_t>(NameHash(AName)); }
};

// Upper-cases each code unit in place by itself; the length never changes.
// The system's mapping on Windows; a mapping of single units elsewhere.
void UpperCase(String& AText);

// Replaces each "%s" of APattern, left to right, by the next argument.
String Format(StringView APattern, std::initializer_list<StringView> AArgs);

#ifdef _WIN32
// wchar_t is a UTF-16 code unit on Windows, so the two views share storage.
inline const wchar_t* WidePtr(const String& AText) {
  return reinterpret_cast<const wchar_t*>(AText.c_str());
}
inline String FromWide(const wchar_t* AText) {
  return String(reinterpret_cast<const char16_t*>(AText));
}
inline String FromWide(const wchar_t* AText, std::size_t ALength) {
  return String(reinterpret_cast<const char16_t*>(AText), ALength);
}
#endif

}  // namespace rtl
