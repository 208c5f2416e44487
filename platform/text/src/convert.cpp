#include "text/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace text {
namespace {

// 0x80..0x9F; the unassigned bytes map to the C1 control of the same value.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

void PutUtf8(std::string& out, char32_t c) {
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

void PutUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Reads one character at i and moves past it. An ill-formed sequence gives
// nothing and moves past its maximal valid prefix (at least one byte).
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  std::size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return std::nullopt;
    }
    const unsigned char cb = at(k);
    const unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
    if (cb < l || cb > h) {
      i = k;
      return std::nullopt;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i = k;
  return c;
}

// Reads one character of UTF-16 at i; a lone surrogate gives nothing.
std::optional<char32_t> NextUtf16(std::u16string_view s, std::size_t& i) {
  const char16_t u = s[i++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i]) - 0xDC00);
    ++i;
    return c;
  }
  return std::nullopt;
}

}  // namespace

char32_t AnsiCharOf(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b; }

char AnsiByteOf(char32_t c) {
  if (c == 0) return 0;
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == c) return static_cast<char>(0x80 + k);
  return 0;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char ch : ansi) out += static_cast<char16_t>(AnsiCharOf(static_cast<unsigned char>(ch)));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  // Each unit on its own, as Windows does for the code page: a surrogate pair
  // gives two '?'.
  for (char16_t u : wide) {
    const char b = u < 0xD800 || u > 0xDFFF ? AnsiByteOf(u) : 0;
    out += b != 0 || u == 0 ? b : '?';
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char ch : ansi) PutUtf8(out, AnsiCharOf(static_cast<unsigned char>(ch)));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = NextUtf8(utf8, i);
    const char b = c ? AnsiByteOf(*c) : 0;
    out += b != 0 || (c && *c == 0) ? b : '?';
  }
  return out;
}

std::optional<std::string> Utf8ToAnsiExact(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = NextUtf8(utf8, i);
    if (!c) return std::nullopt;
    const char b = AnsiByteOf(*c);
    if (b == 0 && *c != 0) return std::nullopt;
    out += b;
  }
  return out;
}

namespace {

// Converts utf8 into out, which has room for utf8.size() units (never more
// are needed); returns the units written.
std::size_t Utf8ToUtf16Into(std::string_view utf8, char16_t* out) {
  char16_t* o = out;
  const char* p = utf8.data();
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    // Runs of ASCII eight bytes at a time, which the compiler widens in bulk.
    for (std::uint64_t w; i + 8 <= n; i += 8, o += 8) {
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080u) break;
      for (int k = 0; k < 8; ++k) o[k] = static_cast<unsigned char>(p[i + k]);
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {  // the common case
      *o++ = b;
      ++i;
      continue;
    }
    char32_t c = NextUtf8(utf8, i).value_or(kReplacement);
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Never more UTF-16 units than UTF-8 bytes: written in place, then trimmed.
  std::u16string out(utf8.size(), u'\0');
  out.resize(Utf8ToUtf16Into(utf8, out.data()));
  return out;
}

void AppendUtf8AsUtf16(std::u16string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size());
  // Through a small buffer that stays in the cache: the text itself is
  // written once, never filled first.
  constexpr std::size_t kPiece = 8192;
  char16_t piece[kPiece];
  while (!utf8.empty()) {
    std::size_t take = std::min(kPiece, utf8.size());
    // A piece ends before a byte that is no continuation byte, so no sequence
    // is split; after three continuation bytes in a row, a fourth belongs to
    // no sequence and the piece may end anywhere.
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80; };
    if (take < utf8.size())
      for (std::size_t at = take; at + 3 >= take && at > 0; --at)
        if (!continues(at)) {
          take = at;
          break;
        }
    out.append(piece, Utf8ToUtf16Into(utf8.substr(0, take), piece));
    utf8.remove_prefix(take);
  }
}

std::optional<std::u16string> Utf8ToUtf16Exact(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = NextUtf8(utf8, i);
    if (!c) return std::nullopt;
    PutUtf16(out, *c);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size();) PutUtf8(out, NextUtf16(wide, i).value_or(kReplacement));
  return out;
}

std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size();) {
    const auto c = NextUtf16(wide, i);
    if (!c) return std::nullopt;
    PutUtf8(out, *c);
  }
  return out;
}

bool IsValidUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!NextUtf8(utf8, i)) return false;
  }
  return true;
}

std::string WindowsPathToPosix(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::size_t Length16(const char16_t* s) {
  return s ? std::char_traits<char16_t>::length(s) : 0;
}

}  // namespace text
