/*
 * Converts channel values to and from project JSON. Floats use string forms for the values that
 * JSON numbers cannot hold. Raw bytes go through a table-driven base64 codec, and a string
 * channel's texts become an object. The encoder packs each 3 input bytes into one 24-bit group and
 * writes it as two 12-bit halves through a precomputed pair table. The decoders do the reverse
 * through a 256-entry table that maps every byte outside the alphabet to -1, so a single OR of the
 * looked-up values catches any bad character. TextToJson uses Base64Encode for narrow text that is
 * not UTF-8.
 */
#include "values/json_util.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "text/convert.h"

namespace kestrum {

// JSON numbers cannot hold NaN or infinity, so these go out as strings that JsonToFloat reads
// back.
Json FloatToJson(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// Accepts any JSON number, or exactly the three strings FloatToJson writes. Anything else, other
// strings included, yields nullopt.
std::optional<float> JsonToFloat(const Json& j) {
  if (j.is_number()) return j.get<float>();
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  return std::nullopt;
}

namespace {
// Index i holds the character for the 6-bit value i; both tables below are built from it.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: one look-up for half a group.
struct PairTable {
  // Entry i holds the two characters of the 12-bit value i, high six bits first, then the low six.
  // For i = 4095 both are kB64[63].
  char c[4096][2];
  constexpr PairTable() : c() {
    for (int i = 0; i < 4096; ++i) {
      c[i][0] = kB64[i >> 6];
      c[i][1] = kB64[i & 63];
    }
  }
};
constexpr PairTable kPairs;

// Packs three bytes big-endian into the low 24 bits.
inline std::uint32_t Group(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
// Writes four characters: the upper 12 bits and then the lower 12 bits, each through one pair
// look-up.
inline void PutGroup(std::uint32_t v, char* o) {
  std::memcpy(o, kPairs.c[v >> 12], 2);
  std::memcpy(o + 2, kPairs.c[v & 0xFFF], 2);
}
}  // namespace

std::size_t Base64EncodeInto(const std::uint8_t* p, std::size_t n, char* o) {
  char* const start = o;
  std::size_t i = 0;
  // Four groups read before any is written: the output may alias the input
  // as far as the compiler knows, and a store between reads would make it
  // read each byte again.
  for (; i + 12 <= n; i += 12, o += 16) {
    const std::uint32_t a = Group(p + i), b = Group(p + i + 3), c = Group(p + i + 6), d = Group(p + i + 9);
    PutGroup(a, o);
    PutGroup(b, o + 4);
    PutGroup(c, o + 8);
    PutGroup(d, o + 12);
  }
  // Handles the whole 3-byte groups left over after the 12-byte loop.
  for (; i + 3 <= n; i += 3, o += 4) PutGroup(Group(p + i), o);
  const std::size_t rest = n - i;
  // One or two trailing bytes become a padded quad. Example: one byte 0xFF gives v = 0xFF0000, so
  // v >> 18 = 63 ('/') and (v >> 12) & 63 = 48 ('w'), then "==".
  if (rest) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
    o[0] = kB64[v >> 18];
    o[1] = kB64[(v >> 12) & 63];
    o[2] = rest == 2 ? kB64[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return static_cast<std::size_t>(o - start);
}

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
  // Sized for the padded output, (n + 2) / 3 * 4 characters; 4 bytes need 8. Base64EncodeInto
  // writes every one of them, so the '=' fill is always overwritten.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  Base64EncodeInto(bytes.data(), bytes.size(), out.data());
  return out;
}

namespace {
struct DecodeTable {
  std::int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = static_cast<std::int8_t>(i);
  }
};
constexpr DecodeTable kDecode;
}  // namespace

bool Base64DecodeQuads(const char* text, std::size_t len, std::uint8_t* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i + 4 <= len; i += 4, o += 3) {
    const int a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]], c = kDecode.v[in[i + 2]], d = kDecode.v[in[i + 3]];
    // Every table value is 0..63 or -1, so the OR is negative exactly when some character is
    // outside the alphabet. '=' is one of those, so padded quads are refused here.
    if ((a | b | c | d) < 0) return false;
    const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    o[0] = static_cast<std::uint8_t>(w >> 16);
    o[1] = static_cast<std::uint8_t>(w >> 8);
    o[2] = static_cast<std::uint8_t>(w);
  }
  return true;
}

bool Base64ValidQuads(const char* text, std::size_t len) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  int any = 0;
  // Uses the same OR test over the whole text. An empty text gives true.
  for (std::size_t i = 0; i < len; ++i) any |= kDecode.v[in[i]];
  return any >= 0;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  // Only padded input is accepted, so the length must be a multiple of four.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // A non-empty text here has at least four characters, so size() - 2 is in range. Two '=' mean
  // the last quad carries one byte and one '=' means two; for example "QQ==" yields 3 - 2 = 1
  // byte.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  // The padded last quad is left to the branch below, which reads only its two or three data
  // characters.
  const std::size_t full = pad ? text.size() - 4 : text.size();
  for (std::size_t i = 0; i < full; i += 4, o += 3) {
    const int a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]], c = kDecode.v[in[i + 2]], d = kDecode.v[in[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    o[0] = static_cast<std::uint8_t>(w >> 16);
    o[1] = static_cast<std::uint8_t>(w >> 8);
    o[2] = static_cast<std::uint8_t>(w);
  }
  if (pad) {
    const std::size_t i = full;
    const int a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]];
    const int c = pad == 1 ? kDecode.v[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    o[0] = static_cast<std::uint8_t>(w >> 16);
    // The third byte of a padded quad is never written, because out has no room for it.
    if (pad == 1) o[1] = static_cast<std::uint8_t>(w >> 8);
  }
  return out;
}

Json TextToJson(const Zel_StringChannel::Value& v) {
  Json o = Json::object();
  if (text::IsValidUtf8(v.narrow)) {
    o["text"] = v.narrow;
  } else {
    o["textBytes"] = Base64Encode(std::vector<std::uint8_t>(v.narrow.begin(), v.narrow.end()));
  }
  if (!v.wide.empty()) {
    if (auto u8 = text::Utf16ToUtf8Exact(v.wide)) {
      o["wide"] = *u8;
    } else {
      Json units = Json::array();
      for (char16_t c : v.wide) units.push_back(static_cast<std::int64_t>(c));
      o["wideUnits"] = std::move(units);
    }
  }
  if (v.useWide) o["useWide"] = true;
  return o;
}

}  // namespace kestrum
