#pragma once
// Text is UTF-16 throughout the program: lengths and positions count code units.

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
// One character of it.
inline char AsciiLowerChar(char AChar) {
  return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}
// The same, appended to AOut: output is built in one buffer.
void AppendSystemPath(std::string& AOut, StringView APath);
// True when APath holds a byte kept by FromSystemPath, that is when the name
// it came from is not valid UTF-8.
bool HasEscapedBytes(StringView APath);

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
