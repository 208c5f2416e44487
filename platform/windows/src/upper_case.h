// The upper-case form of one UTF-16 unit, the same in every locale, as the
// system compares file names and window titles.
#pragma once

#include <string_view>

namespace windows::detail {

char16_t UpperUnit(char16_t c);
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace windows::detail
