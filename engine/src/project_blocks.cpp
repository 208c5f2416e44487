/*
 * Moves long base64 "data" strings past the JSON library. Saving: Hold parks each large block in
 * raw behind a marker, and Splice or WriteSpliced put its base64 where the dump shows the marker's
 * escaped form. Loading: CutBlobs or CutBlobsFromFile replace each long, escape-free "data" string
 * by that escaped marker and an index into found, so the parser reads only the marker. CutOf maps
 * the parsed value back to that index, and CheckCut then DecodeCut read the cut text from memory
 * or, once fd is set, from the file.
 */
#include "project_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "json_util.h"

namespace kestrum::blocks {

namespace {
std::string BlobMarker() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "\x01kestrum-blob-" + std::to_string(now ^ (++counter * 0x9E3779B97F4A7C15ull)) + "-";
}
}  // namespace

Blobs::Blobs() : marker(BlobMarker()) {}

// Small blocks go inline as base64; a large one moves into raw, and the document holds the marker
// plus its index, so the second large block gets marker + "1".
Json Blobs::Hold(std::vector<std::uint8_t>&& bytes) {
  if (bytes.size() < kBlobMin) return Base64Encode(bytes);
  raw.push_back(std::move(bytes));
  return marker + std::to_string(raw.size() - 1);
}

// A value with another marker, or with an index past found, gives -1.
std::ptrdiff_t Blobs::CutOf(const std::string& value) const {
  if (value.compare(0, marker.size(), marker) != 0) return -1;
  const std::size_t i = std::strtoull(value.c_str() + marker.size(), nullptr, 10);
  return i < found.size() ? static_cast<std::ptrdiff_t>(i) : -1;
}

namespace {
constexpr std::size_t kPieceChars = 4 * 65536;  // base64 read at a time from a file
}

// Without a file, at indexes the in-memory view; with one, at counts from the text's file offset,
// and pread repeats until all n bytes arrive, retrying on EINTR.
bool Blobs::ReadCut(const CutText& t, std::uint64_t at, char* out, std::size_t n) const {
  if (fd < 0) {
    std::memcpy(out, t.text.data() + at, n);
    return true;
  }
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(t.offset + at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Groups before the last are checked in pieces of whole quads, since kPieceChars is a multiple of
// 4; the last is decoded alone because only it may carry padding. Example: 8 characters ending in
// "AA==" give 4 / 4 * 3 = 3 bytes plus 1, so 4.
std::optional<std::size_t> Blobs::CheckCut(std::size_t i) const {
  const CutText& t = found[i];
  if (t.length % 4 != 0 || t.length == 0) return std::nullopt;
  const std::uint64_t body = t.length - 4;
  std::vector<char> piece(fd >= 0 ? kPieceChars : 0);
  for (std::uint64_t at = 0; at < body;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceChars, body - at));
    const char* text = fd >= 0 ? piece.data() : t.text.data() + at;
    if ((fd >= 0 && !ReadCut(t, at, piece.data(), n)) || !Base64ValidQuads(text, n)) return std::nullopt;
    at += n;
  }
  char last[4];
  if (!ReadCut(t, body, last, 4)) return std::nullopt;
  const auto tail = Base64Decode(std::string_view(last, 4));
  if (!tail) return std::nullopt;
  return static_cast<std::size_t>(body / 4 * 3) + tail->size();
}

// Expects a text CheckCut accepted, so length is at least 4. Whole quads are decoded straight into
// out, never more than the room left in n; a remainder under 3 bytes is met by decoding one more
// quad into scratch and copying only what is wanted. Example: n = 5 from 12 characters: the loop
// turns 4 characters into 3 bytes, then the quad at 4, still in the body, gives 3, of which 2 are
// copied.
bool Blobs::DecodeCut(std::size_t i, std::uint8_t* out, std::size_t n) const {
  const CutText& t = found[i];
  const std::uint64_t body = t.length - 4;  // every group but the last, which may be padded
  std::vector<char> piece(fd >= 0 ? kPieceChars : 0);
  std::size_t done = 0;
  std::uint64_t at = 0;
  while (at < body && done + 3 <= n) {
    const auto chars =
        static_cast<std::size_t>(std::min<std::uint64_t>({kPieceChars, body - at, (n - done) / 3 * 4}));
    const char* text = fd >= 0 ? piece.data() : t.text.data() + at;
    if ((fd >= 0 && !ReadCut(t, at, piece.data(), chars)) || !Base64DecodeQuads(text, chars, out + done)) return false;
    done += chars / 4 * 3;
    at += chars;
  }
  if (done < n) {
    char quad[4];
    std::uint8_t bytes[3];
    if (!ReadCut(t, at, quad, 4)) return false;
    std::size_t got = 3;
    // A quad before the last cannot be padded; the last goes through Base64Decode, which takes
    // padding.
    if (at < body) {
      if (!Base64DecodeQuads(quad, 4, bytes)) return false;
    } else {
      const auto tail = Base64Decode(std::string_view(quad, 4));
      if (!tail) return false;
      got = tail->size();
      std::copy(tail->begin(), tail->end(), bytes);
    }
    std::memcpy(out + done, bytes, std::min(got, n - done));
  }
  return true;
}

namespace {

// Calls out(text) for each piece of the dumped text between markers and
// blob(i) for each marker's block, in order.
template <class Text, class Blob>
bool ForEachPiece(const std::string& dumped, const Blobs& blobs, Text&& out, Blob&& blob) {
  // The library writes the marker's first character as an escape.
  const std::string escaped = "\\u0001" + blobs.marker.substr(1);
  std::size_t at = 0;
  // Passes on the text before each marker, reads the decimal index after it and drops marker and
  // digits; the quotes around the marker stay in the pieces, so the base64 lands inside them.
  for (std::size_t pos; (pos = dumped.find(escaped, at)) != std::string::npos;) {
    if (!out(std::string_view(dumped).substr(at, pos - at))) return false;
    std::size_t end = pos + escaped.size();
    std::size_t i = 0;
    while (end < dumped.size() && dumped[end] >= '0' && dumped[end] <= '9') i = i * 10 + (dumped[end++] - '0');
    if (i < blobs.raw.size() && !blob(i)) return false;
    at = end;
  }
  return out(std::string_view(dumped).substr(at));
}

// write may take only part of the data, so the rest is written again; EINTR retries, and any other
// error returns false with errno set.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string Splice(const std::string& dumped, const Blobs& blobs) {
  if (blobs.raw.empty()) return dumped;
  std::size_t total = dumped.size();
  // The dump plus each block's padded base64 length: 4096 bytes make (4096 + 2) / 3 * 4 = 5464
  // characters.
  for (const auto& r : blobs.raw) total += (r.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  ForEachPiece(
      dumped, blobs, [&](std::string_view piece) { return out.append(piece), true; },
      [&](std::size_t i) {
        const std::size_t at = out.size();
        out.resize(at + (blobs.raw[i].size() + 2) / 3 * 4);
        Base64EncodeInto(blobs.raw[i].data(), blobs.raw[i].size(), out.data() + at);
        return true;
      });
  return out;
}

bool WriteSpliced(int fd, const std::string& dumped, Blobs& blobs) {
  // A multiple of 3, so no piece but the last is padded, and the pieces joined equal the whole
  // block's base64.
  constexpr std::size_t kPiece = 3 * 65536;  // bytes encoded at a time
  std::vector<char> buffer(kPiece / 3 * 4);
  return ForEachPiece(
      dumped, blobs, [&](std::string_view piece) { return WriteAll(fd, piece.data(), piece.size()); },
      [&](std::size_t i) {
        std::vector<std::uint8_t>& bytes = blobs.raw[i];
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
          const std::size_t n = std::min(kPiece, bytes.size() - at);
          if (!WriteAll(fd, buffer.data(), Base64EncodeInto(bytes.data() + at, n, buffer.data()))) return false;
        }
        // Swapping with an empty vector releases the memory, which clear would keep; this is why
        // blobs is not const.
        std::vector<std::uint8_t>().swap(bytes);
        return true;
      });
}

// Cuts every long "data" string out of a project text, leaving a marker.
std::string CutBlobs(const std::string& text, Blobs& blobs) {
  std::string out;
  std::size_t copied = 0;
  std::string_view lastString;
  std::size_t lastEnd = std::string::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t q = text.find('"', i);
    if (q == std::string::npos) break;
    // Find the closing quote, stepping over escapes: the next quote, unless
    // a backslash comes before it (each found with one memchr).
    std::size_t e = q + 1;
    bool escapes = false;
    for (;;) {
      const std::size_t n = text.find('"', e);
      // An unclosed string stops the scan, and the rest is copied as it stands.
      if (n == std::string::npos) return copied ? out.append(text, copied, std::string::npos) : text;
      const void* slash = std::memchr(text.data() + e, '\\', n - e);
      if (slash != nullptr) {
        escapes = true;
        // Two past the backslash skips it and the byte it escapes, so an escaped quote does not
        // close the string.
        e = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data()) + 2;
        continue;
      }
      e = n;
      break;
    }
    const std::string_view body(text.data() + q + 1, e - q - 1);
    // Only blanks, one colon and blanks may lie between the previous string's closing quote and
    // this opening quote; lastEnd starts at npos, so the first string never qualifies.
    bool afterDataKey = lastString == "data" && lastEnd != std::string::npos;
    if (afterDataKey) {
      std::size_t k = lastEnd;
      while (k < q && (text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) ++k;
      afterDataKey = k < q && text[k] == ':';
      for (++k; afterDataKey && k < q; ++k)
        if (!(text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) afterDataKey = false;
    }
    // A string with escapes stays, since the cut text is later decoded as plain base64 with no
    // JSON unescaping.
    if (afterDataKey && !escapes && body.size() >= kBlobMin) {
      if (!copied) out.reserve(text.size() / 8);
      out.append(text, copied, q + 1 - copied);
      out += "\\u0001" + blobs.marker.substr(1) + std::to_string(blobs.found.size());
      blobs.found.push_back(CutText{body, 0, body.size()});
      // copied moves to the closing quote, so the next append keeps it; the view in found points
      // into text.
      copied = e;
    }
    lastString = body;
    lastEnd = e + 1;
    i = e + 1;
  }
  if (!copied) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

bool CutBlobsFromFile(int fd, Blobs& blobs, std::string* cut) {
  // ReadCut now reads found texts from this file by absolute offset, while offsets here count from
  // where reading begins, so the descriptor must start at the file's beginning.
  blobs.fd = fd;
  const std::string markerText = "\\u0001" + blobs.marker.substr(1);
  std::vector<char> chunk(1 << 20);
  std::uint64_t base = 0;      // the file offset of chunk[0]
  bool inString = false;
  bool escapes = false;
  bool pendingEscape = false;  // the chunk ended on a backslash
  bool candidate = false;      // the string is the value of a "data" key
  bool tracking = false;       // the string's text is left in the file, not in *cut
  std::uint64_t stringAt = 0;  // file offset of the string's first character
  std::size_t cutAt = 0;       // where the string's text starts in *cut
  bool lastWasData = false;
  std::size_t lastEnd = std::string::npos;  // where in *cut the last string ended

  // A string that turns out to hold escapes stays in the document after all.
  auto untrack = [&](std::uint64_t upTo) {
    // Reads back the string's text from its first character up to upTo, which was left out of *cut
    // while tracking.
    const std::size_t n = static_cast<std::size_t>(upTo - stringAt);
    const std::size_t at = cut->size();
    cut->resize(at + n);
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::pread(fd, cut->data() + at + done, n - done, static_cast<off_t>(stringAt + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    tracking = false;
    return true;
  };

  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    const char* buf = chunk.data();
    const auto n = static_cast<std::size_t>(got);
    std::size_t i = 0;
    // The first byte follows a backslash that ended the last chunk; it is copied and skipped, so
    // an escaped quote does not end the string.
    if (pendingEscape && n > 0) {
      if (!tracking) cut->push_back(buf[0]);
      pendingEscape = false;
      i = 1;
    }
    while (i < n) {
      if (!inString) {
        const auto* q = static_cast<const char*>(std::memchr(buf + i, '"', n - i));
        if (!q) {
          cut->append(buf + i, n - i);
          break;
        }
        const auto qi = static_cast<std::size_t>(q - buf);
        cut->append(buf + i, qi - i + 1);
        inString = true;
        escapes = false;
        tracking = false;
        stringAt = base + qi + 1;
        cutAt = cut->size();
        // Only blanks and one colon between the "data" key and this string.
        candidate = lastWasData;
        if (candidate) {
          std::size_t k = lastEnd;
          const std::string& c = *cut;
          auto blank = [&](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; };
          while (k < cutAt - 1 && blank(c[k])) ++k;
          candidate = k < cutAt - 1 && c[k] == ':';
          for (++k; candidate && k < cutAt - 1; ++k) candidate = blank(c[k]);
        }
        i = qi + 1;
        continue;
      }
      const auto* q = static_cast<const char*>(std::memchr(buf + i, '"', n - i));
      const std::size_t end = q ? static_cast<std::size_t>(q - buf) : n;
      const auto* slash = static_cast<const char*>(std::memchr(buf + i, '\\', end - i));
      if (slash) {
        const auto si = static_cast<std::size_t>(slash - buf);
        // A string with an escape stays in *cut, so text already left in the file is read back
        // first.
        if (tracking && !untrack(base + i)) return false;
        escapes = true;
        cut->append(buf + i, si - i + 1);
        if (si + 1 < n) {
          cut->push_back(buf[si + 1]);
          i = si + 2;
        } else {
          pendingEscape = true;
          i = n;
        }
        continue;
      }
      if (!tracking) cut->append(buf + i, end - i);
      // Counts characters so far, across chunks: a string whose text starts at file offset 1048000
      // and whose quote lies at 1052200 has 4200.
      const std::uint64_t length = base + end - stringAt;
      // Tracking starts in the first piece where the string reaches kBlobMin; what was copied of
      // it is dropped, and nothing more is copied until its quote.
      if (!tracking && candidate && !escapes && length >= kBlobMin) {
        cut->resize(cutAt);  // its text so far; the rest is never copied
        tracking = true;
      }
      if (!q) break;
      if (tracking) {
        *cut += markerText + std::to_string(blobs.found.size());
        blobs.found.push_back(CutText{{}, stringAt, length});
        tracking = false;
        lastWasData = false;
      } else {
        lastWasData = cut->compare(cutAt, std::string::npos, "data") == 0;
      }
      cut->push_back('"');
      lastEnd = cut->size();
      inString = false;
      i = end + 1;
    }
    base += n;
  }
  // A string that never ends keeps what is left of it, for the parser to refuse.
  if (tracking && !untrack(base)) return false;
  return true;
}

}  // namespace kestrum::blocks
