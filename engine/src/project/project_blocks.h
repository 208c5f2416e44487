// Large saved blocks and comments in project files. The JSON library would
// copy and escape a large block one character at a time, and it reads every
// number as a 32-bit float: so the document it handles holds neither. Both
// are found by where they stand in the document (a block's "data", the
// project's and a channel's "comment") by one scanner that follows the JSON
// grammar: on loading, a large block's base64 is cut out of the file before
// parsing and a comment's text is kept as it was written; on saving, both are
// written into the library's text at their places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_types.h"

namespace kestrum::blocks {

// Blocks shorter than this stay inside the document.
constexpr std::size_t kBlobMin = 4096;
// The JSON library copies finished values recursively while it parses, so a
// document nested far deeper than any project needs would exhaust the stack.
constexpr std::size_t kMaxNesting = 256;

// Where a value stands in a project document.
struct Place {
  enum Kind : std::uint8_t { kOther, kProjectComment, kChannelComment, kBlockData };
  Kind kind = kOther;
  std::size_t channel = 0;  // channels[channel]
  std::size_t block = 0;    // its blocks[block]
};

// Follows JSON text through its grammar, fed in pieces, and tells a listener
// where each value begins and ends and where it stands in a project. It does
// not check what the parser checks afterwards (escapes, UTF-8, the form of a
// number); at the first byte the grammar has no place for, it stops telling,
// and leaves the text for the parser to refuse.
class Scanner {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // A value begins at `at` with kind '{', '[', '"', or '0' for a number or literal.
    virtual void Begin(const Place& place, char kind, std::uint64_t at) = 0;
    // The value that began with `kind` ends before `end`; `escapes` when a string holds any.
    virtual void End(const Place& place, char kind, std::uint64_t end, bool escapes) = 0;
    // An object's key, quotes included, spans [at, end).
    virtual void Key(std::uint64_t /*at*/, std::uint64_t /*end*/) {}
    // The bracket at `at` opened more than kMaxNesting levels.
    virtual void TooDeep(std::uint64_t /*at*/) {}
  };

  explicit Scanner(Listener& listener) : listener_(listener) {}
  // The next piece of the text.
  void Feed(const char* data, std::size_t n);
  // The end of the text (ends a number or literal that runs to it).
  void Finish();
  // The containers open around the value being read.
  std::size_t Depth() const { return open_.size(); }
  bool InString() const { return state_ == State::kString; }

 private:
  enum class State : std::uint8_t {
    kValue, kValueOrEnd, kKeyOrEnd, kKey, kColon, kCommaOrEnd, kString, kScalar, kDone, kFailed
  };
  enum class Role : std::uint8_t { kRoot, kChannels, kChannel, kBlocks, kBlock, kOther };
  enum class Name : std::uint8_t { kOther, kChannels, kBlocks, kData, kComment };
  struct Frame {
    bool object;
    Role role;
    Place place;           // of the container itself
    std::size_t count = 0;  // values begun inside it
    Name key = Name::kOther;
  };

  // Begins the value whose first byte is c at offset at; false when none begins with c.
  bool BeginValue(char c, std::uint64_t at);
  void EndValue(std::uint64_t end);
  void Close(std::uint64_t end);
  Place PlaceOf(char kind, Role* role) const;
  std::size_t ScanString(const char* p, std::size_t i, std::size_t n);
  void KeyByte(char c);

  Listener& listener_;
  State state_ = State::kValue;
  std::vector<Frame> open_;
  std::uint64_t base_ = 0;  // the offset of the piece being read
  // The value being read when it is a string, number or literal.
  Place scalar_;
  char scalarKind_ = 0;
  std::uint64_t scalarAt_ = 0;
  bool key_ = false;      // the string is a key
  bool escapes_ = false;  // the string holds an escape
  bool escaped_ = false;  // the byte before was a backslash
  // A key as far as it matters: decoded, the first few bytes only.
  std::string keyText_;
  bool keyLong_ = false;
  int hex_ = 0;  // \u digits still to come in a key
  unsigned code_ = 0;
};

// Saving: the document holds placeholders where long blocks and comments go,
// and they are written into its text at their places.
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
