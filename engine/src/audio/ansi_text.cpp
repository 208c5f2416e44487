/*
 * Converts between Windows-1252 bytes and UTF-8. Each byte becomes one code point: the byte's own
 * value, or for 0x80 to 0x9F the entry of a small table. That code point is then encoded as one to
 * three UTF-8 bytes. The reverse decodes each UTF-8 sequence and maps it back to a single byte,
 * and fails on any sequence or character that has no byte.
 */
#include "audio/ansi_text.h"

#include <cstdint>

namespace kestrum::audio {

namespace {
// 0x80 to 0x9F of Windows-1252; 0 marks a byte the code page leaves undefined.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Callers only pass code points below 0x10000, so three bytes is the longest form; for example
// 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // Output is never shorter than the input, since high bytes grow to two or three bytes.
  out.reserve(ansi.size());
  for (char ch : ansi) {
    const auto b = static_cast<unsigned char>(ch);
    std::uint32_t c = b;
    // Only this range goes through the table; bytes 0xA0 to 0xFF keep their value as the code
    // point.
    if (b >= 0x80 && b < 0xA0) c = kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

bool Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  // Built aside so that *ansi stays untouched when the text fails.
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t c = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte characters are all outside the code page
    }
    // A sequence cut off by the end of the text fails.
    if (i + len > utf8.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(utf8[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return false;  // overlong
    i += len;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    for (int k = 0; k < 32; ++k) {
      // Holes are skipped so that a zero entry can never match.
      if (kHigh[k] != 0 && kHigh[k] == c) {
        out += static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // A null ansi turns the call into a check only.
  if (ansi) *ansi = std::move(out);
  return true;
}

}  // namespace kestrum::audio
