// Text conversions under the kit's classes.
#pragma once

#include <string>

namespace kit {

// UTF-16 (native byte order) to UTF-8; a lone surrogate becomes U+FFFD.
// Throws std::bad_alloc when memory or a converter cannot be had.
std::string Utf16ToUtf8(const char16_t* text, std::size_t units);

}  // namespace kit
