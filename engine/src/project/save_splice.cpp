/*
 * Builds the saved text of a project from the JSON library's dump. While the document is built,
 * Hold and Comment keep long blocks and loaded comment texts in maps keyed by channel (and block),
 * giving the document an empty string or null where they go. Only after the dump may Text or Write
 * run. Splice runs a Scanner over the dumped text, records where each kept value stands, then
 * passes the text between them and each kept value, in order, to a writer that appends to a string
 * or writes to a file. Layout re-indents each comment to match the surrounding dump.
 */
#include "project/save_splice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "values/json_util.h"

namespace kestrum::blocks {

namespace {

// Lays a comment, as it was loaded, out as the JSON library lays out its
// documents (kIndent spaces a level, `indent` before the comment's own level):
// every string, number and key stays as it was written.
class Layout : public Scanner::Listener {
 public:
  Layout(const std::string& text, std::size_t indent) : text_(text), indent_(indent) {}
  // Feeds the whole comment at once; Finish is still needed to end a bare number or literal that
  // runs to the end of the text.
  std::string Run() {
    Scanner scanner(*this);
    scanner.Feed(text_.data(), text_.size());
    scanner.Finish();
    return std::move(out_);
  }
  // After the first value in a container, each value is preceded by a comma; every value gets a
  // newline and its depth's indent. In an object, the key last reported by Key comes first,
  // because the scanner reports a key just before its value.
  void Begin(const Place&, ValueKind kind, std::uint64_t at) override {
    if (!open_.empty()) {
      out_ += open_.back().second++ ? ",\n" : "\n";
      out_.append(Indent(open_.size()), ' ');
      if (open_.back().first) out_.append(text_, keyAt_, keyEnd_ - keyAt_).append(": ");
    }
    if (kind == ValueKind::kObject || kind == ValueKind::kArray) {
      out_ += kind == ValueKind::kObject ? '{' : '[';
      open_.emplace_back(kind == ValueKind::kObject, 0);
    }
    // Only a string, number or literal uses at_. Its Begin and End arrive back to back, so a
    // container's Begin overwriting at_ does no harm.
    at_ = at;
  }
  void End(const Place&, ValueKind kind, std::uint64_t end, bool) override {
    if (kind != ValueKind::kObject && kind != ValueKind::kArray) {
      // Strings, numbers and literals are copied exactly as written, escapes included.
      out_.append(text_, at_, end - at_);
      return;
    }
    // An empty container stays on one line as {} or []. Otherwise its closing bracket goes on a
    // new line at the enclosing depth's indent.
    const bool any = open_.back().second > 0;
    open_.pop_back();
    if (any) out_.append("\n").append(Indent(open_.size()), ' ');
    out_ += kind == ValueKind::kObject ? '}' : ']';
  }
  void Key(std::uint64_t at, std::uint64_t end) override {
    keyAt_ = at;
    keyEnd_ = end;
  }

 private:
  // For example, with indent_ 4 at depth 2, this returns 4 + 2 * kIndent spaces.
  std::size_t Indent(std::size_t depth) const { return indent_ + kIndent * depth; }

  const std::string& text_;
  std::size_t indent_;
  std::string out_;
  std::vector<std::pair<bool, std::size_t>> open_;  // object?, values in it
  std::size_t at_ = 0, keyAt_ = 0, keyEnd_ = 0;
};

// Retries after EINTR and after short writes until every byte is out. Any other failure returns
// false with errno as write left it.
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
  // Short blocks go into the document as base64 at once. The padded length is (Size + 2) / 3 * 4,
  // so 5 bytes take 8 characters.
  if (b.Size() < kBlobMin) {
    std::string text((b.Size() + 2) / 3 * 4, '=');
    Base64EncodeInto(b.Bytes(), b.Size(), text.data());
    return text;
  }
  // A second Hold for the same channel and block replaces the first. The empty string returned is
  // filled between its quotes by Splice.
  held_[{channel, block}] = std::move(b);
  return "";
}

Json Saving::Comment(const Place& place, std::string text) {
  // Every place other than the project comment is taken as a channel comment. The returned null is
  // replaced whole by the laid-out text.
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
    // Begin and End for a kept value arrive back to back, since the value is an empty string or
    // null. So begun and depth belong to the value that End closes.
    void Begin(const Place& place, ValueKind, std::uint64_t at) override {
      if (place.kind == Place::kOther) return;
      begun = at;
      // Depth counts the containers open around the value, which sets the comment's indent.
      depth = scanner->Depth();
    }
    void End(const Place& place, ValueKind, std::uint64_t end, bool) override {
      const std::string* comment = nullptr;
      if (place.kind == Place::kBlockData) {
        const auto it = saving.held_.find({place.channel, place.block});
        // begun + 1 and end - 1 skip the quotes, so the base64 lands between the empty string's
        // quotes. A block with no held entry stays as dumped.
        if (it != saving.held_.end()) puts.push_back(Put{begun + 1, end - 1, &it->second, {}});
      } else if (place.kind == Place::kProjectComment) {
        if (saving.projectComment_) comment = &*saving.projectComment_;
      } else if (place.kind == Place::kChannelComment) {
        const auto it = saving.channelComments_.find(place.channel);
        if (it != saving.channelComments_.end()) comment = &it->second;
      }
      if (comment) puts.push_back(Put{begun, end, nullptr, Layout(*comment, kIndent * depth).Run()});
    }
  };
  Finder finder(*this);
  Scanner scanner(finder);
  finder.scanner = &scanner;
  scanner.Feed(dumped.data(), dumped.size());
  scanner.Finish();
  const std::string_view all(dumped);
  std::uint64_t at = 0;
  // The puts are in the order the scanner met them, so at only moves forward. The first writer
  // failure ends the splice.
  for (Put& p : finder.puts) {
    if (!text(all.substr(at, p.at - at))) return false;
    if (p.block ? !block(*p.block) : !text(std::string_view(p.comment))) return false;
    at = p.end;
  }
  return text(all.substr(at));
}

std::string Saving::Text(const std::string& dumped) {
  std::size_t total = dumped.size();
  // Comment lengths are not counted; only the dump and each held block's encoded length are
  // reserved up front.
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
  // A multiple of 3 bytes encodes to whole base64 groups, so only a block's last piece can carry
  // padding. The buffer holds 4 / 3 of it, 262144 characters.
  constexpr std::size_t kPiece = 3 * 65536;  // bytes encoded at a time
  std::vector<char> buffer(kPiece / 3 * 4);
  return Splice(
      dumped, [&](std::string_view piece) { return WriteAll(fd, piece.data(), piece.size()); },
      [&](VyrFileSaver::Block& b) {
        const std::uint8_t* bytes = b.Bytes();
        for (std::size_t at = 0; at < b.Size(); at += kPiece) {
          const std::size_t n = std::min(kPiece, b.Size() - at);
          // The count written is the length Base64EncodeInto returns.
          if (!WriteAll(fd, buffer.data(), Base64EncodeInto(bytes + at, n, buffer.data()))) return false;
        }
        b = VyrFileSaver::Block{};  // what the save copied is let go as soon as it is written
        return true;
      });
}

}  // namespace kestrum::blocks
