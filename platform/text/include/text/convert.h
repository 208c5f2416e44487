// Text conversions every part of the system shares: the system ANSI code page
// (Windows-1252), UTF-8 and UTF-16, and Windows-style paths.
//
// One rule for bad input everywhere: each ill-formed UTF-8 sequence (its
// maximal valid prefix, or one stray byte) becomes U+FFFD, and so does a lone
// UTF-16 surrogate. The five bytes Windows-1252 leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for U+0081 and so on, as Windows converts them, and
// convert back to themselves; any other character the code page lacks becomes '?'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#define KTEXT_API __attribute__((visibility("default")))

namespace text {

KTEXT_API std::u16string AnsiToUtf16(std::string_view ansi);
KTEXT_API std::string Utf16ToAnsi(std::u16string_view wide);
KTEXT_API std::string AnsiToUtf8(std::string_view ansi);
KTEXT_API std::string Utf8ToAnsi(std::string_view utf8);
KTEXT_API std::u16string Utf8ToUtf16(std::string_view utf8);
// Utf8ToUtf16 appended to out, each unit written once (a large text is
// never filled before it is written).
KTEXT_API void AppendUtf8AsUtf16(std::u16string& out, std::string_view utf8);
KTEXT_API std::string Utf16ToUtf8(std::u16string_view wide);

// Exact forms: nothing when the input is ill-formed (or, for the code page,
// holds a character it lacks).
KTEXT_API std::optional<std::string> Utf8ToAnsiExact(std::string_view utf8);
KTEXT_API std::optional<std::u16string> Utf8ToUtf16Exact(std::string_view utf8);
KTEXT_API std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view wide);

KTEXT_API bool IsValidUtf8(std::string_view utf8);

// The Windows-1252 byte for a character, or 0 when the code page lacks it.
KTEXT_API char AnsiByteOf(char32_t c);
// The character a Windows-1252 byte stands for.
KTEXT_API char32_t AnsiCharOf(unsigned char b);

// A Windows-style path as a POSIX one: '\' becomes '/'.
KTEXT_API std::string WindowsPathToPosix(std::string_view path);

// Zero-terminated UTF-16 length (0 for null).
KTEXT_API std::size_t Length16(const char16_t* s);

}  // namespace text
