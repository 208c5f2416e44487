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

// A long "data" text cut out of a project: in memory, or where it lies in the file.
struct CutText {
  std::string_view text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Blobs {
  Blobs();
  std::string marker;                          // unique to this save or load
  std::vector<std::vector<std::uint8_t>> raw;  // saving: bytes to write as base64 in the markers' place
  std::vector<CutText> found;                  // loading: base64 cut out of the project
  int fd = -1;                                 // loading from a file: the file the texts lie in

  // Saving: the value to put in the document for these bytes.
  Json Hold(std::vector<std::uint8_t>&& bytes);
  // Loading: which cut text a "data" value stands for, or -1 when it is the text itself.
  std::ptrdiff_t CutOf(const std::string& value) const;
  // Reads cut text i through once: the byte count it decodes to, or nothing
  // when it is no valid base64 (or cannot be read).
  std::optional<std::size_t> CheckCut(std::size_t i) const;
  // Decodes the first n bytes of cut text i straight into out.
  bool DecodeCut(std::size_t i, std::uint8_t* out, std::size_t n) const;

 private:
  bool ReadCut(const CutText& t, std::uint64_t at, char* out, std::size_t n) const;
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
// The same for a project file read in pieces, so that no long text is held
// in memory: blobs.found records where they lie, and blobs.fd the file.
// False with errno set when the file cannot be read.
bool CutBlobsFromFile(int fd, Blobs& blobs, std::string* cut);

}  // namespace kestrum::blocks
