/*
 * Follows JSON text a piece at a time as a state machine. state_, base_ and the key-decoding
 * fields persist across Feed calls, so a piece may end inside a string, key or number; Finish must
 * come last. Each open container pushes a Frame holding whether it is an object, its role in the
 * project's layout, its own Place, how many values it has begun and the last key's field. PlaceOf
 * reads the top frame to place each new value. At the first byte the grammar has no place for,
 * state_ becomes kFailed and the listener hears nothing more.
 */
#include "project/scanner.h"

#include <algorithm>
#include <cstring>

namespace kestrum::blocks {

namespace {
bool Blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// Any of these bytes continues a number or literal, with 'e' among the lowercase letters. Any
// other byte ends it, and malformed forms are left to the parser.
bool ScalarByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}
}  // namespace

Scanner::Scanner(Listener& listener, FieldNames fields) : listener_(listener), fields_(fields) {
  // Keys are decoded no further than the longest field name, so a long key costs nothing extra.
  for (std::size_t i = 0; i < fields_.count; ++i) longestField_ = std::max(longestField_, fields_.names[i].key.size());
}

Field Scanner::FieldOf() const {
  // A key longer than every name, or holding a code of 0x80 or more, matches no field.
  if (keyLong_) return Field::kOther;
  for (std::size_t i = 0; i < fields_.count; ++i)
    if (fields_.names[i].key == keyText_) return fields_.names[i].field;
  return Field::kOther;
}

// A role other than kOther goes only to an object or array opened at a matching place. For
// example, an object under the channels key starts no channels array.
Place Scanner::PlaceOf(ValueKind kind, Role* role) const {
  Place place;
  *role = Role::kOther;
  if (open_.empty()) {
    if (kind == ValueKind::kObject) *role = Role::kRoot;
    return place;
  }
  const Frame& f = open_.back();
  place.channel = f.place.channel;
  place.block = f.place.block;
  switch (f.role) {
    case Role::kRoot:
      if (f.key == Field::kComment) place.kind = Place::kProjectComment;
      if (f.key == Field::kChannels && kind == ValueKind::kArray) *role = Role::kChannels;
      break;
    case Role::kChannels:
      // count is the number of values begun in this frame before this one, so the third value in
      // channels gets channel 2.
      place.channel = f.count;
      if (kind == ValueKind::kObject) *role = Role::kChannel;
      break;
    case Role::kChannel:
      if (f.key == Field::kComment) place.kind = Place::kChannelComment;
      if (f.key == Field::kBlocks && kind == ValueKind::kArray) *role = Role::kBlocks;
      break;
    case Role::kBlocks:
      place.block = f.count;
      if (kind == ValueKind::kObject) *role = Role::kBlock;
      break;
    case Role::kBlock:
      if (f.key == Field::kData && kind == ValueKind::kString) place.kind = Place::kBlockData;
      break;
    case Role::kOther:
      break;
  }
  return place;
}

bool Scanner::BeginValue(char c, std::uint64_t at) {
  const ValueKind kind = c == '{'   ? ValueKind::kObject
                         : c == '[' ? ValueKind::kArray
                         : c == '"' ? ValueKind::kString
                                    : ValueKind::kScalar;
  if (kind == ValueKind::kScalar && !(c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'))
    return false;
  Role role;
  const Place place = PlaceOf(kind, &role);
  // Counting after PlaceOf keeps the index above zero-based.
  if (!open_.empty()) ++open_.back().count;
  if (kind == ValueKind::kObject || kind == ValueKind::kArray) {
    // The container that would exceed kMaxNesting is reported through TooDeep and fails the scan,
    // with no Begin. The parent's count has already risen.
    if (open_.size() >= kMaxNesting) {
      listener_.TooDeep(at);
      return false;
    }
    listener_.Begin(place, kind, at);
    const bool object = kind == ValueKind::kObject;
    open_.push_back(Frame{object, role, place});
    state_ = object ? State::kKeyOrEnd : State::kValueOrEnd;
    return true;
  }
  scalar_ = place;
  scalarKind_ = kind;
  scalarAt_ = at;
  if (kind == ValueKind::kString) {
    state_ = State::kString;
    key_ = false;
    escapes_ = escaped_ = false;
  } else {
    state_ = State::kScalar;
  }
  listener_.Begin(place, kind, at);
  return true;
}

void Scanner::EndValue(std::uint64_t end) {
  state_ = open_.empty() ? State::kDone : State::kCommaOrEnd;
  listener_.End(scalar_, scalarKind_, end, escapes_);
}

void Scanner::Close(std::uint64_t end) {
  // The frame is copied because End needs its place after the pop. The state is set first, so the
  // listener sees the depth after closing.
  const Frame f = open_.back();
  open_.pop_back();
  state_ = open_.empty() ? State::kDone : State::kCommaOrEnd;
  listener_.End(f.place, f.object ? ValueKind::kObject : ValueKind::kArray, end, false);
}

// Decodes a key far enough to tell the names that matter.
void Scanner::KeyByte(char c) {
  auto put = [this](unsigned v) {
    // With a longest name of 8 bytes, a ninth decoded byte marks the key long.
    if (keyText_.size() >= longestField_ || v >= 0x80)
      keyLong_ = true;
    else
      keyText_ += static_cast<char>(v);
  };
  if (hex_ > 0) {
    // A non-hex digit counts as 0. Validity is left to the parser.
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : 0;
    code_ = code_ * 16 + static_cast<unsigned>(d);
    if (--hex_ == 0) put(code_);
    return;
  }
  if (escaped_) {
    escaped_ = false;
    switch (c) {
      case 'u': hex_ = 4, code_ = 0; return;
      case 'b': return put('\b');
      case 'f': return put('\f');
      case 'n': return put('\n');
      case 'r': return put('\r');
      case 't': return put('\t');
      default: return put(static_cast<unsigned char>(c));
    }
  }
  if (c == '\\')
    escaped_ = true;
  else
    put(static_cast<unsigned char>(c));
}

// Reads a string from p[i] on; returns where reading goes on.
std::size_t Scanner::ScanString(const char* p, std::size_t i, std::size_t n) {
  if (key_) {
    for (; i < n; ++i) {
      if (p[i] == '"' && !escaped_ && hex_ == 0) {
        open_.back().key = FieldOf();
        state_ = State::kColon;
        listener_.Key(scalarAt_, base_ + i + 1);
        return i + 1;
      }
      KeyByte(p[i]);
    }
    return n;
  }
  // A value may be long: find its end a run of bytes at a time.
  while (i < n) {
    // escaped_ survives between pieces, so the byte after a trailing backslash is skipped even
    // when it opens the next piece.
    if (escaped_) {
      escaped_ = false;
      ++i;
      continue;
    }
    const auto* q = static_cast<const char*>(std::memchr(p + i, '"', n - i));
    const std::size_t end = q ? static_cast<std::size_t>(q - p) : n;
    // A backslash before the next quote may escape that quote, so reading resumes after the
    // backslash. For example, in ab\"c", the quote at 3 follows the backslash at 2 and is skipped,
    // and the string ends at the quote at 5.
    if (const auto* slash = static_cast<const char*>(std::memchr(p + i, '\\', end - i))) {
      escapes_ = escaped_ = true;
      i = static_cast<std::size_t>(slash - p) + 1;
      continue;
    }
    // No quote in this piece: the string goes on into the next Feed.
    if (!q) return n;
    EndValue(base_ + end + 1);
    return end + 1;
  }
  return n;
}

void Scanner::Feed(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    const std::uint64_t at = base_ + i;
    switch (state_) {
      case State::kString:
        // ScanString returns the next index itself, so i is not advanced here.
        i = ScanString(p, i, n);
        continue;
      case State::kScalar:
        if (ScalarByte(c)) {
          ++i;
          continue;
        }
        EndValue(at);
        continue;  // the byte is read again after the value
      case State::kFailed:
        // base_ still advances, so the offsets stay consistent.
        base_ += n;
        return;
      default:
        break;
    }
    ++i;
    // Blanks, and a byte-order mark before the document, which the parser takes too.
    if (Blank(c) || (at < 3 && state_ == State::kValue && open_.empty() && c == "\xEF\xBB\xBF"[at])) continue;
    bool ok = true;
    switch (state_) {
      case State::kValueOrEnd:
        if (c == ']') {
          Close(at + 1);
          break;
        }
        [[fallthrough]];
      case State::kValue:
        ok = BeginValue(c, at);
        break;
      case State::kKeyOrEnd:
        if (c == '}') {
          Close(at + 1);
          break;
        }
        [[fallthrough]];
      case State::kKey:
        ok = c == '"';
        if (ok) {
          state_ = State::kString;
          key_ = true;
          escaped_ = keyLong_ = false;
          hex_ = 0;
          keyText_.clear();
          scalarAt_ = at;
        }
        break;
      case State::kColon:
        ok = c == ':';
        state_ = State::kValue;
        break;
      case State::kCommaOrEnd:
        if (c == ',')
          state_ = open_.back().object ? State::kKey : State::kValue;
        else if (c == (open_.back().object ? '}' : ']'))
          Close(at + 1);
        else
          ok = false;
        break;
      default:  // kDone: only blanks may follow
        ok = false;
        break;
    }
    if (!ok) state_ = State::kFailed;
  }
  base_ += n;
}

void Scanner::Finish() {
  // A number or literal at the very end has no following byte to end it. An unclosed string or
  // container gets no End.
  if (state_ == State::kScalar) EndValue(base_);
}

}  // namespace kestrum::blocks
