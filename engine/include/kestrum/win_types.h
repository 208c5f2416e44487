// The engine's export macros and GUID helpers over the Windows types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "windows/win_types.h"

#define KESTRUM_API __attribute__((visibility("default")))
// What a plug-in exports: its channel class and GetType/InitDLL.
#define KESTRUM_PLUGIN_API __attribute__((visibility("default")))

namespace kestrum {

namespace detail {
constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : throw "bad hex digit in GUID";
}
constexpr std::uint32_t HexValue(const char* s, int digits) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + static_cast<std::uint32_t>(HexDigit(s[i]));
  return v;
}
}  // namespace detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", no braces; usable at compile time.
constexpr GUID MakeGuid(const char* s) {
  GUID g{};
  g.Data1 = detail::HexValue(s, 8);
  g.Data2 = static_cast<std::uint16_t>(detail::HexValue(s + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(detail::HexValue(s + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(detail::HexValue(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(detail::HexValue(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(detail::HexValue(s + 24 + 2 * i, 2));
  return g;
}

// Upper-case text form without braces, as the plug-in files are named.
KESTRUM_API std::string GuidToString(const GUID& g);
// Accepts the text form with or without braces, either case.
KESTRUM_API bool ParseGuid(const std::string& text, GUID* out);

}  // namespace kestrum
