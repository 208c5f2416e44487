/*
 * Converts between UTF-8 and single-byte text in which byte values 0xA0 to 0xFF stand for the same
 * code points.
 */
#include "text_stub.h"
namespace musicbrainz {
std::string Utf8ToAnsi(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
    unsigned cp = 0; int n = 0;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 1; } else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 2; } else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 3; } else { out += '?'; ++i; continue; }
    if (i + n >= s.size()) { out += '?'; break; }
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    // Only code points 0xA0 to 0xFF have a byte: é (U+00E9) becomes 0xE9. Everything else,
    // including U+0080 to U+009F, becomes '?'.
    out += (cp >= 0xA0 && cp < 0x100) ? static_cast<char>(cp) : '?';
  }
  return out;
}
std::string AnsiToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 0xA9.
    if (c < 0x80) out += static_cast<char>(c);
    else { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  }
  return out;
}
}
