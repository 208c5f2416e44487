// Temporary: the conversions the shared text library will provide.
#pragma once
#include <string>
#include <string_view>
namespace text {
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::string Utf8ToAnsi(std::string_view s);
std::string WindowsPathToPosix(std::string_view s);
}  // namespace text
