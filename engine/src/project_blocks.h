// Large saved blocks in project files. The JSON library would copy and escape
// them one character at a time, so on saving the document holds a marker in
// their place, and on loading their base64 text is cut out of the file before
// parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_types.h"

namespace kestrum::blocks {

// Blocks shorter than this stay inside the document.
constexpr std::size_t kBlobMin = 4096;

struct Blobs {
  Blobs();
  std::string marker;                          // unique to this save or load
  std::vector<std::vector<std::uint8_t>> raw;  // saving: bytes to write as base64 in the markers' place
  std::vector<std::string_view> found;         // loading: base64 cut out of the file

  // Saving: the value to put in the document for these bytes.
  Json Hold(std::vector<std::uint8_t>&& bytes);
  // Loading: the bytes a "data" value stands for.
  std::optional<std::vector<std::uint8_t>> Bytes(const std::string& value) const;
};

// Replaces each marker in the dumped text by its base64.
std::string Splice(const std::string& dumped, const Blobs& blobs);
// The same, written to a file: each block is encoded a piece at a time
// straight from its bytes, which are freed once written. False with errno
// set when a write fails.
bool WriteSpliced(int fd, const std::string& dumped, Blobs& blobs);

// Cuts every long "data" string out of a project text, leaving a marker; the
// views in blobs.found point into text.
std::string CutBlobs(const std::string& text, Blobs& blobs);

}  // namespace kestrum::blocks
