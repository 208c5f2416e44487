// The system's ANSI code page (Windows-1252) against the UTF-8 that Linux paths use.
#pragma once

#include <string>
#include <string_view>

#include "kestrum/win_types.h"

namespace kestrum::audio {

// Every byte maps to a character; the five holes of the code page become U+FFFD.
KESTRUM_API std::string AnsiToUtf8(std::string_view ansi);
// False when the text is not valid UTF-8 or holds a character the code page lacks.
KESTRUM_API bool Utf8ToAnsi(std::string_view utf8, std::string* ansi);

}  // namespace kestrum::audio
