/*
 * Streams over JSON project text with a byte scanner that tracks where each value lies (the
 * project comment, a channel comment, a block's "data" string) and reports its start and end
 * offsets to a listener. On saving, long block bytes and the comments are kept out of the JSON
 * that is dumped. Splice then scans the dump and puts them in at their places, either into one
 * string or straight to a file. On loading, Cutter copies the text but replaces each long,
 * escape-free data string with a numbered marker, so the parser sees a small document. Loading
 * later maps a marker back to its span and checks or decodes its base64, from memory or by
 * positioned reads of the file.
 */
#include "project/project_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "files/open_regular.h"
#include "json_util.h"

namespace kestrum::blocks {

// ---------------------------------------------------------------- scanner

namespace {
bool Blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// Bytes that may continue a number or a true/false/null literal; the first byte outside this set
// ends the scalar.
bool ScalarByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}
}  // namespace

// Works out the place of a value starting with `kind` from the innermost open frame, which is read
// before BeginValue bumps its count, so indices are zero-based: the third channel object sees
// f.count == 2. Channel and block indices are inherited from the frame, but the place kind is not,
// so values nested inside a comment stay kOther.
Place Scanner::PlaceOf(char kind, Role* role) const {
  Place place;
  *role = Role::kOther;
  // Only an object at the top gets a role; any other top-level value leaves nothing beneath it
  // tracked.
  if (open_.empty()) {
    if (kind == '{') *role = Role::kRoot;
    return place;
  }
  const Frame& f = open_.back();
  place.channel = f.place.channel;
  place.block = f.place.block;
  switch (f.role) {
    case Role::kRoot:
      // f.key is the last key read in this object, so a "comment" value of any type is a project
      // comment, while block data below must be a string.
      if (f.key == Name::kComment) place.kind = Place::kProjectComment;
      if (f.key == Name::kChannels && kind == '[') *role = Role::kChannels;
      break;
    case Role::kChannels:
      place.channel = f.count;
      if (kind == '{') *role = Role::kChannel;
      break;
    case Role::kChannel:
      if (f.key == Name::kComment) place.kind = Place::kChannelComment;
      if (f.key == Name::kBlocks && kind == '[') *role = Role::kBlocks;
      break;
    case Role::kBlocks:
      place.block = f.count;
      if (kind == '{') *role = Role::kBlock;
      break;
    case Role::kBlock:
      if (f.key == Name::kData && kind == '"') place.kind = Place::kBlockData;
      break;
    case Role::kOther:
      break;
  }
  return place;
}

bool Scanner::BeginValue(char c, std::uint64_t at) {
  // '0' stands for every scalar but a string. Only the first byte is checked; the rest is taken as
  // any run of ScalarByte bytes.
  const char kind = c == '{' || c == '[' || c == '"' ? c : '0';
  if (kind == '0' && !(c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n')) return false;
  Role role;
  const Place place = PlaceOf(kind, &role);
  if (!open_.empty()) ++open_.back().count;
  if (kind == '{' || kind == '[') {
    // Past the nesting limit the listener gets the offset and the scan fails.
    if (open_.size() >= kMaxNesting) {
      listener_.TooDeep(at);
      return false;
    }
    listener_.Begin(place, kind, at);
    open_.push_back(Frame{kind == '{', role, place});
    state_ = kind == '{' ? State::kKeyOrEnd : State::kValueOrEnd;
    return true;
  }
  // A scalar cannot nest, so one saved place, kind and start are enough for EndValue to report it.
  scalar_ = place;
  scalarKind_ = kind;
  scalarAt_ = at;
  if (kind == '"') {
    state_ = State::kString;
    key_ = false;
    escapes_ = escaped_ = false;
  } else {
    state_ = State::kScalar;
  }
  listener_.Begin(place, kind, at);
  return true;
}

// Ends a scalar or string only; containers end through Close.
void Scanner::EndValue(std::uint64_t end) {
  state_ = open_.empty() ? State::kDone : State::kCommaOrEnd;
  listener_.End(scalar_, scalarKind_, end, escapes_);
}

void Scanner::Close(std::uint64_t end) {
  // The frame is copied because pop_back would leave a reference dangling.
  const Frame f = open_.back();
  open_.pop_back();
  state_ = open_.empty() ? State::kDone : State::kCommaOrEnd;
  listener_.End(f.place, f.object ? '{' : '[', end, false);
}

// Decodes a key far enough to tell the names that matter.
void Scanner::KeyByte(char c) {
  // Keeps at most 8 ASCII bytes. A longer or non-ASCII key is marked long and matches none of the
  // four names, the longest of which, "channels", is exactly 8 bytes.
  auto put = [this](unsigned v) {
    if (keyText_.size() >= 8 || v >= 0x80)
      keyLong_ = true;
    else
      keyText_ += static_cast<char>(v);
  };
  if (hex_ > 0) {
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
        Name name = Name::kOther;
        if (!keyLong_) {
          if (keyText_ == "channels") name = Name::kChannels;
          else if (keyText_ == "blocks") name = Name::kBlocks;
          else if (keyText_ == "data") name = Name::kData;
          else if (keyText_ == "comment") name = Name::kComment;
        }
        // The key goes on the innermost frame so PlaceOf sees it for the next value; the offsets
        // passed cover the key with both quotes.
        open_.back().key = name;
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
    if (escaped_) {
      escaped_ = false;
      ++i;
      continue;
    }
    const auto* q = static_cast<const char*>(std::memchr(p + i, '"', n - i));
    const std::size_t end = q ? static_cast<std::size_t>(q - p) : n;
    if (const auto* slash = static_cast<const char*>(std::memchr(p + i, '\\', end - i))) {
      escapes_ = escaped_ = true;
      i = static_cast<std::size_t>(slash - p) + 1;
      continue;
    }
    // No closing quote in this piece: the state stays kString and the next Feed carries on.
    if (!q) return n;
    // The end offset reported is one past the closing quote.
    EndValue(base_ + end + 1);
    return end + 1;
  }
  return n;
}

// Offsets are base_ plus the index, so a text fed in pieces gets the same offsets as when fed
// whole.
void Scanner::Feed(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    const std::uint64_t at = base_ + i;
    switch (state_) {
      case State::kString:
        i = ScanString(p, i, n);
        continue;
      case State::kScalar:
        if (ScalarByte(c)) {
          ++i;
          continue;
        }
        // The scalar ends at this byte's offset (exclusive); i is not advanced.
        EndValue(at);
        continue;  // the byte is read again after the value
      case State::kFailed:
        // After a failure the rest is ignored, but base_ still advances so offsets stay true.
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
        // A comma returns to expecting a key or a value by container type, so a comma followed by
        // '}' fails, because kKey accepts only a quote.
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
  // A number at the very end has no following byte to end it, so it ends at the total length; an
  // unclosed string or container is left open.
  if (state_ == State::kScalar) EndValue(base_);
}

// ---------------------------------------------------------------- saving

namespace {

// Lays a comment, as it was loaded, out as the JSON library lays out its
// documents (two spaces a level, `indent` before the comment's own level):
// every string, number and key stays as it was written.
class Layout : public Scanner::Listener {
 public:
  Layout(const std::string& text, std::size_t indent) : text_(text), indent_(indent) {}
  std::string Run() {
    Scanner scanner(*this);
    scanner.Feed(text_.data(), text_.size());
    scanner.Finish();
    return std::move(out_);
  }
  // Every value after the first in a container is preceded by a comma. Each value goes on a new
  // line indented two spaces per open level plus indent_, so with indent_ 4 and one open level it
  // gets 6 spaces. In an object, the key is copied verbatim, quotes included.
  void Begin(const Place&, char kind, std::uint64_t at) override {
    if (!open_.empty()) {
      out_ += open_.back().second++ ? ",\n" : "\n";
      out_.append(indent_ + 2 * open_.size(), ' ');
      if (open_.back().first) out_.append(text_, keyAt_, keyEnd_ - keyAt_).append(": ");
    }
    if (kind == '{' || kind == '[') {
      out_ += kind;
      open_.emplace_back(kind == '{', 0);
    }
    at_ = at;
  }
  void End(const Place&, char kind, std::uint64_t end, bool) override {
    // Scalars are copied byte for byte from where they began, so strings and numbers keep their
    // spelling.
    if (kind != '{' && kind != '[') {
      out_.append(text_, at_, end - at_);
      return;
    }
    const bool any = open_.back().second > 0;
    open_.pop_back();
    // An empty container closes on the same line, as `{}` or `[]`.
    if (any) out_.append("\n").append(indent_ + 2 * open_.size(), ' ');
    out_ += kind == '{' ? '}' : ']';
  }
  void Key(std::uint64_t at, std::uint64_t end) override {
    keyAt_ = at;
    keyEnd_ = end;
  }

 private:
  const std::string& text_;
  std::size_t indent_;
  std::string out_;
  std::vector<std::pair<bool, std::size_t>> open_;  // object?, values in it
  std::size_t at_ = 0, keyAt_ = 0, keyEnd_ = 0;
};

// Loops over partial writes and retries on EINTR; any other error returns false, with errno left
// by write.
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

Json Saving::Hold(std::size_t channel, std::size_t block, VyrFileSaver::Block&& b) {
  // A short block is inlined as padded base64, (size + 2) / 3 * 4 characters (5 bytes give 8). A
  // long one is kept under (channel, block), and an empty string stands in the JSON for Splice to
  // fill between its quotes; a second Hold for the same place replaces the first.
  if (b.Size() < kBlobMin) {
    std::string text((b.Size() + 2) / 3 * 4, '=');
    Base64EncodeInto(b.Bytes(), b.Size(), text.data());
    return text;
  }
  held_[{channel, block}] = std::move(b);
  return "";
}

// Any place other than the project comment is taken as a channel comment; the null left in the
// JSON is what Splice replaces.
Json Saving::Comment(const Place& place, std::string text) {
  if (place.kind == Place::kProjectComment)
    projectComment_ = std::move(text);
  else
    channelComments_[place.channel] = std::move(text);
  return nullptr;
}

// Calls text(piece) for the pieces of the dumped text between the places of
// long blocks and comments, and block(b) or text(comment) for those, in order.
template <class PutText, class PutBlock>
bool Saving::Splice(const std::string& dumped, PutText&& text, PutBlock&& block) {
  struct Put {
    std::uint64_t at, end;  // the part of the dumped text replaced
    VyrFileSaver::Block* block;
    std::string comment;
  };
  struct Finder : Scanner::Listener {
    Saving& saving;
    Scanner* scanner = nullptr;
    std::uint64_t begun = 0;
    std::size_t depth = 0;
    std::vector<Put> puts;
    explicit Finder(Saving& s) : saving(s) {}
    // Tracked places never nest, so one start offset and depth at a time suffice; the depth sets
    // the comment's indent, and a channel comment three levels down is laid out at 6 spaces.
    void Begin(const Place& place, char, std::uint64_t at) override {
      if (place.kind == Place::kOther) return;
      begun = at;
      depth = scanner->Depth();
    }
    void End(const Place& place, char, std::uint64_t end, bool) override {
      const std::string* comment = nullptr;
      if (place.kind == Place::kBlockData) {
        const auto it = saving.held_.find({place.channel, place.block});
        // Only the bytes between the quotes are replaced, and only for held blocks; inline data is
        // left as dumped.
        if (it != saving.held_.end()) puts.push_back(Put{begun + 1, end - 1, &it->second, {}});
      } else if (place.kind == Place::kProjectComment) {
        if (saving.projectComment_) comment = &*saving.projectComment_;
      } else if (place.kind == Place::kChannelComment) {
        const auto it = saving.channelComments_.find(place.channel);
        if (it != saving.channelComments_.end()) comment = &it->second;
      }
      // A comment replaces the whole dumped value; a place with no stored comment keeps its dumped
      // value.
      if (comment) puts.push_back(Put{begun, end, nullptr, Layout(*comment, 2 * depth).Run()});
    }
  };
  Finder finder(*this);
  Scanner scanner(finder);
  finder.scanner = &scanner;
  scanner.Feed(dumped.data(), dumped.size());
  scanner.Finish();
  const std::string_view all(dumped);
  std::uint64_t at = 0;
  // The scanner reports places in text order, so the puts are ordered and the text between them is
  // written once each.
  for (Put& p : finder.puts) {
    if (!text(all.substr(at, p.at - at))) return false;
    if (p.block ? !block(*p.block) : !text(std::string_view(p.comment))) return false;
    at = p.end;
  }
  return text(all.substr(at));
}

std::string Saving::Text(const std::string& dumped) {
  std::size_t total = dumped.size();
  // The reserve counts the dump plus every held block's encoded size; comment text may grow the
  // string beyond it.
  for (const auto& [where, b] : held_) total += (b.Size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  Splice(
      dumped, [&](std::string_view piece) { return out.append(piece), true; },
      [&](const VyrFileSaver::Block& b) {
        const std::size_t at = out.size();
        out.resize(at + (b.Size() + 2) / 3 * 4);
        Base64EncodeInto(b.Bytes(), b.Size(), out.data() + at);
        return true;
      });
  return out;
}

bool Saving::Write(int fd, const std::string& dumped) {
  // A multiple of 3, so every piece but the last encodes without padding and the pieces join into
  // one valid base64 text.
  constexpr std::size_t kPiece = 3 * 65536;  // bytes encoded at a time
  std::vector<char> buffer(kPiece / 3 * 4);
  return Splice(
      dumped, [&](std::string_view piece) { return WriteAll(fd, piece.data(), piece.size()); },
      [&](VyrFileSaver::Block& b) {
        const std::uint8_t* bytes = b.Bytes();
        for (std::size_t at = 0; at < b.Size(); at += kPiece) {
          const std::size_t n = std::min(kPiece, b.Size() - at);
          // Base64EncodeInto returns the number of characters it wrote, which is what goes to the
          // file.
          if (!WriteAll(fd, buffer.data(), Base64EncodeInto(bytes + at, n, buffer.data()))) return false;
        }
        b = VyrFileSaver::Block{};  // what the save copied is let go as soon as it is written
        return true;
      });
}

// ---------------------------------------------------------------- loading

namespace {
std::string Marker() {
  // Mixes the clock with a counter that rises on each call, times a fixed odd constant, so markers
  // made in one process differ. The leading control byte can reach a parsed JSON string only
  // through an escape, which is how Cutter writes it.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "\x01kestrum-blob-" + std::to_string(now ^ (++counter * 0x9E3779B97F4A7C15ull)) + "-";
}

bool ReadAt(int fd, std::uint64_t at, char* out, std::size_t n) {
  while (n > 0) {
    // End of file before n bytes counts as failure, like an error.
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

constexpr std::size_t kPieceChars = 4 * 65536;  // base64 read at a time from a file
}  // namespace

Loading::Loading() : marker_(Marker()) {}

// Copies the text it is fed into the cut text, except the long "data" texts
// of blocks, which leave a marker; notes where the comments lie in it.
class Cutter : public Scanner::Listener {
 public:
  Cutter(Loading& loading, std::string* cut, const std::string* text)
      : loading_(loading), cut_(*cut), text_(text), scanner_(*this) {}

  // Text scanned while a data string is held is not copied, because whether it stays depends on
  // how the string ends.
  bool Feed(const char* piece, std::size_t n) {
    piece_ = piece;
    pieceAt_ = scanned_;
    pieceEnd_ = scanned_ + n;
    scanner_.Feed(piece, n);
    scanned_ += n;
    if (!held_) CopyTo(scanned_);
    return ok_;
  }
  bool Finish() {
    scanner_.Finish();
    // A text that never ends is left whole, for the parser to refuse.
    if (held_) Release(scanned_);
    return ok_;
  }

  void Begin(const Place& place, char, std::uint64_t at) override {
    if (place.kind == Place::kBlockData) {
      // The opening quote is copied; the string's content is held from copied_ on.
      CopyTo(at + 1);
      held_ = true;
    } else if (place.kind == Place::kProjectComment || place.kind == Place::kChannelComment) {
      commentAt_ = CutAt(at);
    }
  }
  void End(const Place& place, char, std::uint64_t end, bool escapes) override {
    if (place.kind == Place::kBlockData) {
      const std::uint64_t length = end - 1 - copied_;
      if (escapes || length < kBlobMin) {
        Release(end - 1);
        return;
      }
      cut_ += "\\u0001" + loading_.marker_.substr(1) + std::to_string(loading_.found_.size());
      const std::string_view text = text_ ? std::string_view(*text_).substr(copied_, length) : std::string_view();
      loading_.found_.push_back(CutText{text, copied_, length});
      copied_ = end - 1;
      held_ = false;
    } else if (place.kind == Place::kProjectComment) {
      // Comment spans are kept in cut-text offsets, so they can be read back from the cut text.
      loading_.projectComment_ = Loading::Span{commentAt_, CutAt(end)};
    } else if (place.kind == Place::kChannelComment) {
      loading_.channelComments_[place.channel] = Loading::Span{commentAt_, CutAt(end)};
    }
  }
  void TooDeep(std::uint64_t at) override { loading_.tooDeep_ = CutAt(at); }

 private:
  // Copies the text up to `to`, which lies in the piece being read.
  void CopyTo(std::uint64_t to) {
    if (to <= copied_) return;
    cut_.append(piece_ + (copied_ - pieceAt_), static_cast<std::size_t>(to - copied_));
    copied_ = to;
  }
  // Where `at` (in the piece being read, or copied already) falls in the cut text.
  std::size_t CutAt(std::uint64_t at) {
    CopyTo(at);
    return cut_.size() - static_cast<std::size_t>(copied_ - at);
  }
  // A held text stays in the document after all: it is read back (it may lie
  // in pieces read before).
  void Release(std::uint64_t to) {
    held_ = false;
    const auto n = static_cast<std::size_t>(to - copied_);
    // The held run may start in an earlier piece that is already gone. It is then taken from the
    // whole text or read again from the file, and a read failure makes Feed and Finish return
    // false.
    if (copied_ >= pieceAt_ && to <= pieceEnd_) {
      CopyTo(to);
    } else if (text_) {
      cut_.append(*text_, copied_, n);
    } else {
      const std::size_t at = cut_.size();
      cut_.resize(at + n);
      if (!ReadAt(loading_.fd_, copied_, cut_.data() + at, n)) ok_ = false;
    }
    copied_ = to;
  }

  Loading& loading_;
  std::string& cut_;
  const std::string* text_;  // the whole text, when it is in memory
  Scanner scanner_;
  const char* piece_ = nullptr;
  std::uint64_t pieceAt_ = 0;  // the offset of piece_
  std::uint64_t pieceEnd_ = 0;
  std::uint64_t scanned_ = 0;  // the text fed so far
  std::uint64_t copied_ = 0;   // the text copied into the cut text (or cut out) so far
  bool held_ = false;          // a "data" text from copied_ on is not copied yet
  std::size_t commentAt_ = 0;
  bool ok_ = true;
};

std::string Loading::Cut(const std::string& text) {
  std::string cut;
  // The reserve is capped because long data strings are expected to be cut out.
  cut.reserve(std::min<std::size_t>(text.size(), 1 << 16));
  Cutter cutter(*this, &cut, &text);
  cutter.Feed(text.data(), text.size());
  cutter.Finish();
  return cut;
}

bool Loading::CutFile(int fd, std::string* cut) {
  fd_ = fd;
  Cutter cutter(*this, cut, nullptr);
  std::vector<char> piece(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!cutter.Feed(piece.data(), static_cast<std::size_t>(got))) return false;
    // The cut text is bounded even though the file is not; past the bound, CutFile fails with
    // errno EFBIG.
    if (cut->size() >= files::kMaxWholeFileBytes) return errno = EFBIG, false;
  }
  return cutter.Finish();
}

std::size_t Loading::TooDeepLine(const std::string& cut) const {
  if (!tooDeep_) return 0;
  // Line numbers are 1-based and counted in the cut text; 0 means the nesting limit was never hit.
  const auto end = cut.begin() + static_cast<std::ptrdiff_t>(*tooDeep_);
  return 1 + static_cast<std::size_t>(std::count(cut.begin(), end, '\n'));
}

std::optional<std::string> Loading::ProjectComment(const std::string& cut) const {
  if (!projectComment_) return std::nullopt;
  return cut.substr(projectComment_->first, projectComment_->second - projectComment_->first);
}

std::optional<std::string> Loading::ChannelComment(const std::string& cut, std::size_t channel) const {
  const auto it = channelComments_.find(channel);
  if (it == channelComments_.end()) return std::nullopt;
  return cut.substr(it->second.first, it->second.second - it->second.first);
}

std::ptrdiff_t Loading::CutOf(const std::string& value) const {
  if (value.compare(0, marker_.size(), marker_) != 0) return -1;
  // strtoull stops at the first non-digit; a value without the marker prefix, or an index past
  // found_, gives -1.
  const std::size_t i = std::strtoull(value.c_str() + marker_.size(), nullptr, 10);
  return i < found_.size() ? static_cast<std::ptrdiff_t>(i) : -1;
}

bool Loading::ReadCut(const CutText& t, std::uint64_t at, char* out, std::size_t n) const {
  // With no file descriptor set, the bytes come from the in-memory view.
  if (fd_ < 0) {
    std::memcpy(out, t.text.data() + at, n);
    return true;
  }
  return ReadAt(fd_, t.offset + at, out, n);
}

std::optional<std::size_t> Loading::CheckCut(std::size_t i) const {
  const CutText& t = found_[i];
  // Every group but the last must be a full, unpadded quad; only the last is decoded alone, since
  // it may be padded. With a length of 12, 8 body characters give 6 bytes, and a last group with
  // two '=' adds 1, for 7.
  if (t.length % 4 != 0 || t.length == 0) return std::nullopt;
  const std::uint64_t body = t.length - 4;
  std::vector<char> piece(fd_ >= 0 ? kPieceChars : 0);
  for (std::uint64_t at = 0; at < body;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceChars, body - at));
    const char* text = fd_ >= 0 ? piece.data() : t.text.data() + at;
    if ((fd_ >= 0 && !ReadCut(t, at, piece.data(), n)) || !Base64ValidQuads(text, n)) return std::nullopt;
    at += n;
  }
  char last[4];
  if (!ReadCut(t, body, last, 4)) return std::nullopt;
  const auto tail = Base64Decode(std::string_view(last, 4));
  if (!tail) return std::nullopt;
  return static_cast<std::size_t>(body / 4 * 3) + tail->size();
}

bool Loading::DecodeCut(std::size_t i, std::uint8_t* out, std::size_t n) const {
  const CutText& t = found_[i];
  // Assumes a length of at least 4, which CheckCut requires.
  const std::uint64_t body = t.length - 4;  // every group but the last, which may be padded
  std::vector<char> piece(fd_ >= 0 ? kPieceChars : 0);
  std::size_t done = 0;
  std::uint64_t at = 0;
  while (at < body && done + 3 <= n) {
    const auto chars =
        static_cast<std::size_t>(std::min<std::uint64_t>({kPieceChars, body - at, (n - done) / 3 * 4}));
    const char* text = fd_ >= 0 ? piece.data() : t.text.data() + at;
    if ((fd_ >= 0 && !ReadCut(t, at, piece.data(), chars)) || !Base64DecodeQuads(text, chars, out + done)) return false;
    done += chars / 4 * 3;
    at += chars;
  }
  if (done < n) {
    char quad[4];
    std::uint8_t bytes[3];
    if (!ReadCut(t, at, quad, 4)) return false;
    std::size_t got = 3;
    // When out filled before the body ended, a middle group is decoded and only the bytes that fit
    // are copied.
    if (at < body) {
      if (!Base64DecodeQuads(quad, 4, bytes)) return false;
    } else {
      const auto tail = Base64Decode(std::string_view(quad, 4));
      if (!tail) return false;
      got = tail->size();
      std::copy(tail->begin(), tail->end(), bytes);
    }
    std::memcpy(out + done, bytes, std::min(got, n - done));
  }
  return true;
}

}  // namespace kestrum::blocks
