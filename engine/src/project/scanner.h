// Follows a project's JSON text through its grammar and tells where each value
// stands: the JSON library would copy and escape a large block one character
// at a time and reads every number as a 32-bit float, so the load's cut and
// the save's splice find the values it must not handle by their places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::blocks {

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

// What a value is, told by its first byte.
enum class ValueKind : std::uint8_t { kObject, kArray, kString, kScalar };  // a number or literal is a scalar

// The keys whose values lead to a place.
enum class Field : std::uint8_t { kOther, kChannels, kBlocks, kData, kComment };
struct FieldName {
  std::string_view key;
  Field field;
};
struct FieldNames {
  const FieldName* names;
  std::size_t count;
};
inline constexpr FieldName kProjectFieldList[] = {
    {"channels", Field::kChannels}, {"blocks", Field::kBlocks}, {"data", Field::kData}, {"comment", Field::kComment}};
// A project: the root's "channels" and "comment", a channel's "comment" and
// "blocks", a block's "data".
inline constexpr FieldNames kProjectFields{kProjectFieldList, std::size(kProjectFieldList)};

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
    // A value of that kind begins at `at`.
    virtual void Begin(const Place& place, ValueKind kind, std::uint64_t at) = 0;
    // The value ends before `end`; `escapes` when a string holds any.
    virtual void End(const Place& place, ValueKind kind, std::uint64_t end, bool escapes) = 0;
    // An object's key, quotes included, spans [at, end).
    virtual void Key(std::uint64_t /*at*/, std::uint64_t /*end*/) {}
    // The bracket at `at` opened more than kMaxNesting levels.
    virtual void TooDeep(std::uint64_t /*at*/) {}
  };

  explicit Scanner(Listener& listener, FieldNames fields = kProjectFields);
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
  struct Frame {
    bool object;
    Role role;
    Place place;           // of the container itself
    std::size_t count = 0;  // values begun inside it
    Field key = Field::kOther;
  };

  // Begins the value whose first byte is c at offset at; false when none begins with c.
  bool BeginValue(char c, std::uint64_t at);
  void EndValue(std::uint64_t end);
  void Close(std::uint64_t end);
  Place PlaceOf(ValueKind kind, Role* role) const;
  std::size_t ScanString(const char* p, std::size_t i, std::size_t n);
  void KeyByte(char c);
  Field FieldOf() const;

  Listener& listener_;
  FieldNames fields_;
  std::size_t longestField_ = 0;
  State state_ = State::kValue;
  std::vector<Frame> open_;
  std::uint64_t base_ = 0;  // the offset of the piece being read
  // The value being read when it is a string, number or literal.
  Place scalar_;
  ValueKind scalarKind_ = ValueKind::kScalar;
  std::uint64_t scalarAt_ = 0;
  bool key_ = false;      // the string is a key
  bool escapes_ = false;  // the string holds an escape
  bool escaped_ = false;  // the byte before was a backslash
  // A key as far as it matters: decoded, no longer than the longest field name.
  std::string keyText_;
  bool keyLong_ = false;
  int hex_ = 0;  // \u digits still to come in a key
  unsigned code_ = 0;
};

}  // namespace kestrum::blocks
