// How a project's text is laid out, where the JSON library's dump and the
// save's own writing must agree.
#pragma once

#include <cstddef>

namespace kestrum::blocks {

// Spaces a nesting level: the saved file, the values' dump and a comment
// written back as it was loaded are laid out alike.
constexpr int kIndent = 2;
// Blocks shorter than this stay inside the document.
constexpr std::size_t kBlobMin = 4096;

}  // namespace kestrum::blocks
