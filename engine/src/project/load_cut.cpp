/*
 * Cuts the long base64 "data" strings of saved blocks out of a project's JSON text before it is
 * parsed, then validates and decodes them from wherever they lie. A Cutter listens to a Scanner as
 * the text is fed to it. It copies everything else into the cut text and writes a per-load marker
 * plus an index in place of each long string. Loading records where each cut string lies in
 * found_, along with the spans of comments and the place where nesting went too deep. After
 * parsing, CutOf maps a marked value back to its index; CheckCut must accept that index before
 * DecodeCut is used, and both read from the in-memory text or from the file given to CutFile.
 */
#include "project/load_cut.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "files/open_regular.h"
#include "values/json_util.h"

namespace kestrum::blocks {

namespace {
std::string Marker() {
  // Shared by all loads, so two markers made within one clock tick still differ.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "\x01kestrum-blob-" + std::to_string(now ^ (++counter * 0x9E3779B97F4A7C15ull)) + "-";
}

// Reads exactly n bytes at offset at, looping over short reads and retrying on EINTR; an error or
// end of file before n bytes gives false.
bool ReadAt(int fd, std::uint64_t at, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// A multiple of 4, so every chunk that CheckCut and DecodeCut take ends on a whole base64 group.
constexpr std::size_t kPieceChars = 4 * 65536;  // base64 read at a time from a file
}  // namespace

// Each Loading gets its own marker, so values cut by one load are not taken for another's.
Loading::Loading() : marker_(Marker()) {}

// Copies the text it is fed into the cut text, except the long "data" texts
// of blocks, which leave a marker; notes where the comments lie in it.
class Cutter : public Scanner::Listener {
 public:
  Cutter(Loading& loading, std::string* cut, const std::string* text)
      : loading_(loading), cut_(*cut), text_(text), scanner_(*this) {}

  // Pieces must come in order, and offsets given to the listener count from the start of the first
  // piece. Unless a "data" string is still held at the end, everything up to the end of the piece
  // is copied now, because CutFile reuses its buffer for the next piece.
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

  // For a "data" string, everything through its opening quote is copied and the rest is held until
  // End decides whether to cut it. A comment's start is noted as a cut-text offset at once, since
  // its end may come in a later piece.
  void Begin(const Place& place, ValueKind, std::uint64_t at) override {
    if (place.kind == Place::kBlockData) {
      CopyTo(at + 1);
      held_ = true;
    } else if (place.kind == Place::kProjectComment || place.kind == Place::kChannelComment) {
      commentAt_ = CutAt(at);
    }
  }
  void End(const Place& place, ValueKind, std::uint64_t end, bool escapes) override {
    if (place.kind == Place::kBlockData) {
      // end - 1 is the closing quote, so length counts only the characters between the quotes that
      // are still uncopied.
      const std::uint64_t length = end - 1 - copied_;
      // Strings with escape sequences, or shorter than kBlobMin, stay in the text, so the parser
      // sees them as written.
      if (escapes || length < kBlobMin) {
        Release(end - 1);
        return;
      }
      // The parsed value becomes marker_ followed by the index, e.g. the third string cut gets
      // index 2.
      cut_ += "\\u0001" + loading_.marker_.substr(1) + std::to_string(loading_.found_.size());
      // For an in-memory text the view points into it; for a file the view is empty and ReadCut
      // uses offset instead.
      const std::string_view text = text_ ? std::string_view(*text_).substr(copied_, length) : std::string_view();
      loading_.found_.push_back(CutText{text, copied_, length});
      // The closing quote is left uncopied, so the next copy puts it right after the marker.
      copied_ = end - 1;
      held_ = false;
    } else if (place.kind == Place::kProjectComment) {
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
    // When at was already copied, it is counted back from the end of the cut text; e.g. with cut_
    // 50 characters long and copied_ 10 past at, the result is 40.
    return cut_.size() - static_cast<std::size_t>(copied_ - at);
  }
  // A held text stays in the document after all: it is read back (it may lie
  // in pieces read before).
  void Release(std::uint64_t to) {
    held_ = false;
    const auto n = static_cast<std::size_t>(to - copied_);
    // The held range is still wholly in the current piece only when it began in it. Otherwise it
    // comes from the in-memory text or is read back from the file, and a failed read makes Feed
    // and Finish return false.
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

// The found_ views point into text, which must stay alive and unchanged while cut texts are
// checked or decoded.
std::string Loading::Cut(const std::string& text) {
  std::string cut;
  cut.reserve(std::min<std::size_t>(text.size(), 1 << 16));
  Cutter cutter(*this, &cut, &text);
  cutter.Feed(text.data(), text.size());
  cutter.Finish();
  return cut;
}

// Setting fd_ switches Release and ReadCut to reading from the file. The file is read in 1 MiB
// pieces until end of file, and the size check after each piece stops once the cut text grows too
// large.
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
    // Sets errno to EFBIG and returns false through the comma operator.
    if (cut->size() >= files::kMaxWholeFileBytes) return errno = EFBIG, false;
  }
  return cutter.Finish();
}

std::size_t Loading::TooDeepLine(const std::string& cut) const {
  if (!tooDeep_) return 0;
  const auto end = cut.begin() + static_cast<std::ptrdiff_t>(*tooDeep_);
  return 1 + static_cast<std::size_t>(std::count(cut.begin(), end, '\n'));
}

std::optional<std::string> Loading::ProjectComment(const std::string& cut) const {
  if (!projectComment_) return std::nullopt;
  // The span runs from the comment value's first character to one past its last, so the result is
  // the JSON exactly as written.
  return cut.substr(projectComment_->first, projectComment_->second - projectComment_->first);
}

std::optional<std::string> Loading::ChannelComment(const std::string& cut, std::size_t channel) const {
  // Keyed by the channel's index in the "channels" array.
  const auto it = channelComments_.find(channel);
  if (it == channelComments_.end()) return std::nullopt;
  return cut.substr(it->second.first, it->second.second - it->second.first);
}

std::ptrdiff_t Loading::CutOf(const std::string& value) const {
  // A value that does not start with this load's marker is ordinary base64. Otherwise the decimal
  // digits after the marker give the index; e.g. marker_ + "4" gives 4 when at least five texts
  // were cut, and an out-of-range index gives -1.
  if (value.compare(0, marker_.size(), marker_) != 0) return -1;
  const std::size_t i = std::strtoull(value.c_str() + marker_.size(), nullptr, 10);
  return i < found_.size() ? static_cast<std::ptrdiff_t>(i) : -1;
}

bool Loading::ReadCut(const CutText& t, std::uint64_t at, char* out, std::size_t n) const {
  // fd_ stays -1 after Cut, so the text view is used; after CutFile the bytes come from the file
  // at the cut text's offset.
  if (fd_ < 0) {
    std::memcpy(out, t.text.data() + at, n);
    return true;
  }
  return ReadAt(fd_, t.offset + at, out, n);
}

std::optional<std::size_t> Loading::CheckCut(std::size_t i) const {
  const CutText& t = found_[i];
  // Only a non-zero multiple of 4 characters is accepted, which also keeps body from wrapping
  // below zero.
  if (t.length % 4 != 0 || t.length == 0) return std::nullopt;
  // Every group but the last must be a full quad; only the last may carry '=' padding.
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
  // Example: for 12 characters whose last group ends in one '=', body 8 gives 6 bytes and the tail
  // 2, so 8.
  return static_cast<std::size_t>(body / 4 * 3) + tail->size();
}

// Must follow a successful CheckCut for i, on whose length check this relies. Whole groups are
// decoded straight into out while at least 3 bytes of room remain; a final group is decoded into a
// small buffer, and only what fits is copied.
bool Loading::DecodeCut(std::size_t i, std::uint8_t* out, std::size_t n) const {
  const CutText& t = found_[i];
  const std::uint64_t body = t.length - 4;  // every group but the last, which may be padded
  std::vector<char> piece(fd_ >= 0 ? kPieceChars : 0);
  std::size_t done = 0;
  std::uint64_t at = 0;
  while (at < body && done + 3 <= n) {
    // Never more whole groups than fit in out: with n = 10 and done = 0, 10 / 3 * 4 = 12
    // characters give 9 bytes.
    const auto chars =
        static_cast<std::size_t>(std::min<std::uint64_t>({kPieceChars, body - at, (n - done) / 3 * 4}));
    const char* text = fd_ >= 0 ? piece.data() : t.text.data() + at;
    if ((fd_ >= 0 && !ReadCut(t, at, piece.data(), chars)) || !Base64DecodeQuads(text, chars, out + done)) return false;
    done += chars / 4 * 3;
    at += chars;
  }
  // Continuing that example, done = 9, so one more group is read and 1 of its bytes is copied; it
  // is the padded last group only when at has reached body.
  if (done < n) {
    char quad[4];
    std::uint8_t bytes[3];
    if (!ReadCut(t, at, quad, 4)) return false;
    std::size_t got = 3;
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
