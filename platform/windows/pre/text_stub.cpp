/*
 * Converts between UTF-8, UTF-16 and a single-byte form, and rewrites Windows path separators.
 * Next decodes one UTF-8 code point at a time and puts U+FFFD in place of malformed input.
 * Utf8ToUtf16 and Utf8ToAnsi are both loops over Next, while Utf16ToUtf8 joins surrogate pairs
 * itself.
 */
#include "text_stub.h"
namespace text {
namespace {
// Decodes one code point; bad sequences give U+FFFD and consume one byte.
char32_t Next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // n is the count of continuation bytes the lead byte announces: 0xF0–0xF4 take 3, 0xE0–0xEF take
  // 2, 0xC2–0xDF take 1, and 0x80–0xC1 (continuations and the overlong leads 0xC0, 0xC1) give -1.
  int n = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
  if (n < 0 || b >= 0xF5) return 0xFFFD;
  // Keeps the payload bits of the lead byte: 0x3F >> n masks 5, 4 or 3 bits for n = 1, 2, 3.
  char32_t c = b & (0x3F >> n);
  // j walks the continuation bytes, and i moves past them only on success, so a bad sequence
  // resumes at the byte after the lead.
  std::size_t j = i;
  for (int k = 0; k < n; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, code points past U+10FFFF and encoded surrogates;
  // the lead-byte test has already excluded two-byte overlongs.
  if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000)) return 0xFFFD;
  i = j;
  return c;
}
}  // namespace
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = Next(s, i);
    // A code point above the BMP becomes a surrogate pair: U+1F600 gives 0xF600 after the
    // subtraction, so 0xD83D then 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate directly followed by a low one is joined into one code point; any other
    // surrogate becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // Picks 1 to 4 bytes by range: below 0x80, below 0x800, below 0x10000, and above.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
std::string Utf8ToAnsi(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = Next(s, i);
    // ASCII and U+00A0–U+00FF become the byte of the same value (é, U+00E9, becomes 0xE9);
    // U+0080–U+009F and everything above U+00FF become '?'.
    out += c < 0x80 || (c >= 0xA0 && c < 0x100) ? static_cast<char>(c) : '?';
  }
  return out;
}
// Only backslashes change; every other byte passes through as it is.
std::string WindowsPathToPosix(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
}  // namespace text
