// Saving a project: the document the JSON library dumps holds placeholders
// where long blocks and comments go, and they are written into its text at
// their places, a block straight from its bytes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "project/scanner.h"
#include "project/text_layout.h"
#include "registry/builtin_types.h"

namespace kestrum::blocks {

class Saving {
 public:
  // The document's value for block b of channel k: the base64 text of a short
  // block; a long one is written into the text later, straight from its bytes.
  Json Hold(std::size_t channel, std::size_t block, VyrFileSaver::Block&& b);
  // The document's value for a comment that is written later as it was loaded
  // (JSON text), laid out as the rest of the document.
  Json Comment(const Place& place, std::string text);
  // The dumped text with the blocks and comments in place.
  std::string Text(const std::string& dumped);
  // The same written to a file: each block is encoded a piece at a time
  // straight from its bytes, and what the save copied is let go once
  // written. False with errno set when a write fails.
  bool Write(int fd, const std::string& dumped);

 private:
  template <class PutText, class PutBlock>
  bool Splice(const std::string& dumped, PutText&& text, PutBlock&& block);

  std::map<std::pair<std::size_t, std::size_t>, VyrFileSaver::Block> held_;  // by channel and block
  std::optional<std::string> projectComment_;
  std::map<std::size_t, std::string> channelComments_;
};

}  // namespace kestrum::blocks
