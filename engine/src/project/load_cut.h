// Loading a project: a large block's base64 is cut out of the text before the
// JSON library parses it, and decoded only when its channel copies it; a
// comment's text is kept as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/scanner.h"
#include "project/text_layout.h"

namespace kestrum::blocks {

// A long "data" text cut out of a project: in memory, or where it lies in the file.
struct CutText {
  std::string_view text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Loading: the long blocks are cut out of the project's text before it is
// parsed, each leaving a marker that CutOf knows; the comments' texts are kept.
class Loading {
 public:
  Loading();
  // Cuts a project text; the cut texts point into it.
  std::string Cut(const std::string& text);
  // Cuts a project file, read in pieces, so that no long text is held in
  // memory: the cut texts are read from the file when a channel copies them.
  // False with errno set when the file cannot be read, EFBIG when what is
  // left after the cut comes to files::kMaxWholeFileBytes.
  bool CutFile(int fd, std::string* cut);

  // The line of the cut text at which it nests deeper than kMaxNesting, or 0.
  std::size_t TooDeepLine(const std::string& cut) const;
  // A comment as it was written (JSON text), or nothing.
  std::optional<std::string> ProjectComment(const std::string& cut) const;
  std::optional<std::string> ChannelComment(const std::string& cut, std::size_t channel) const;

  // Which cut text a "data" value stands for, or -1 when it is the text itself.
  std::ptrdiff_t CutOf(const std::string& value) const;
  // Reads cut text i through once: the byte count it decodes to, or nothing
  // when it is no valid base64 (or cannot be read).
  std::optional<std::size_t> CheckCut(std::size_t i) const;
  // Decodes the first n bytes of cut text i straight into out.
  bool DecodeCut(std::size_t i, std::uint8_t* out, std::size_t n) const;

 private:
  friend class Cutter;
  bool ReadCut(const CutText& t, std::uint64_t at, char* out, std::size_t n) const;

  std::string marker_;  // unique to this load
  std::vector<CutText> found_;
  int fd_ = -1;  // loading from a file: the file the texts lie in
  using Span = std::pair<std::size_t, std::size_t>;  // in the cut text
  std::optional<Span> projectComment_;
  std::map<std::size_t, Span> channelComments_;
  std::optional<std::size_t> tooDeep_;  // where in the cut text
};

}  // namespace kestrum::blocks
