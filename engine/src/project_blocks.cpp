#include "project_blocks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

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

Json Blobs::Hold(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kBlobMin) return Base64Encode(bytes);
  text.push_back(Base64Encode(bytes));
  return marker + std::to_string(text.size() - 1);
}

std::optional<std::vector<std::uint8_t>> Blobs::Bytes(const std::string& value) const {
  if (value.compare(0, marker.size(), marker) == 0) {
    const std::size_t i = std::strtoull(value.c_str() + marker.size(), nullptr, 10);
    if (i < found.size()) return Base64Decode(found[i]);
  }
  return Base64Decode(value);
}

// Replaces each marker in the dumped text by its base64.
std::string Splice(const std::string& dumped, const Blobs& blobs) {
  if (blobs.text.empty()) return dumped;
  // The library writes the marker's first character as an escape.
  const std::string escaped = "\\u0001" + blobs.marker.substr(1);
  std::size_t total = dumped.size();
  for (const auto& t : blobs.text) total += t.size();
  std::string out;
  out.reserve(total);
  std::size_t at = 0;
  for (std::size_t pos; (pos = dumped.find(escaped, at)) != std::string::npos;) {
    out.append(dumped, at, pos - at);
    std::size_t end = pos + escaped.size();
    std::size_t i = 0;
    while (end < dumped.size() && dumped[end] >= '0' && dumped[end] <= '9') i = i * 10 + (dumped[end++] - '0');
    if (i < blobs.text.size()) out += blobs.text[i];
    at = end;
  }
  out.append(dumped, at, std::string::npos);
  return out;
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
    // Find the closing quote, stepping over escapes.
    std::size_t e = q + 1;
    bool escapes = false;
    for (;;) {
      const std::size_t n = text.find_first_of("\"\\", e);
      if (n == std::string::npos) return copied ? out.append(text, copied, std::string::npos) : text;
      if (text[n] == '\\') {
        escapes = true;
        e = n + 2;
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
