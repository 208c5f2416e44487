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

Json Blobs::Hold(std::vector<std::uint8_t>&& bytes) {
  if (bytes.size() < kBlobMin) return Base64Encode(bytes);
  raw.push_back(std::move(bytes));
  return marker + std::to_string(raw.size() - 1);
}

std::optional<std::vector<std::uint8_t>> Blobs::Bytes(const std::string& value) const {
  if (value.compare(0, marker.size(), marker) == 0) {
    const std::size_t i = std::strtoull(value.c_str() + marker.size(), nullptr, 10);
    if (i < found.size()) return Base64Decode(found[i]);
  }
  return Base64Decode(value);
}

namespace {

// Calls out(text) for each piece of the dumped text between markers and
// blob(i) for each marker's block, in order.
template <class Text, class Blob>
bool ForEachPiece(const std::string& dumped, const Blobs& blobs, Text&& out, Blob&& blob) {
  // The library writes the marker's first character as an escape.
  const std::string escaped = "\\u0001" + blobs.marker.substr(1);
  std::size_t at = 0;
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
      if (n == std::string::npos) return copied ? out.append(text, copied, std::string::npos) : text;
      const void* slash = std::memchr(text.data() + e, '\\', n - e);
      if (slash != nullptr) {
        escapes = true;
        e = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data()) + 2;
        continue;
      }
      e = n;
      break;
    }
    const std::string_view body(text.data() + q + 1, e - q - 1);
    bool afterDataKey = lastString == "data" && lastEnd != std::string::npos;
    if (afterDataKey) {
      std::size_t k = lastEnd;
      while (k < q && (text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) ++k;
      afterDataKey = k < q && text[k] == ':';
      for (++k; afterDataKey && k < q; ++k)
        if (!(text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) afterDataKey = false;
    }
    if (afterDataKey && !escapes && body.size() >= kBlobMin) {
      if (!copied) out.reserve(text.size() / 8);
      out.append(text, copied, q + 1 - copied);
      out += "\\u0001" + blobs.marker.substr(1) + std::to_string(blobs.found.size());
      blobs.found.push_back(body);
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

}  // namespace kestrum::blocks
