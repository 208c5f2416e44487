/*
 * Keeps a bounded log behind one mutex. The oldest lines are dropped once the count passes
 * kMaxLines or the total weight passes kMaxBytes, and dropped_ counts every line ever removed. A
 * mark is the number of lines ever written, so LinesSince still finds what came after a mark once
 * earlier lines are trimmed or cleared.
 */
#include "kestrum/log.h"

namespace kestrum {

void Log::Write(LogLine::Level level, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(LogLine{level, std::string(text)});
  bytes_ += Weight(lines_.back());
  // The newest line stays, however long.
  while (lines_.size() > 1 && (lines_.size() > kMaxLines || bytes_ > kMaxBytes)) {
    bytes_ -= Weight(lines_.front());
    lines_.pop_front();
    ++dropped_;
  }
  if (echo_) {
    std::fprintf(echo_, "%s: %.*s\n", level == LogLine::Error ? "error" : "info", static_cast<int>(text.size()),
                 text.data());
    std::fflush(echo_);
  }
}

// A mark of 0 skips nothing, so every kept line is returned.
std::vector<LogLine> Log::Lines() const { return LinesSince(0); }

std::vector<std::string> Log::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const LogLine& l : lines_) out.push_back(l.text);
  return out;
}

std::size_t Log::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::uint64_t Log::Mark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_ + lines_.size();
}

// With dropped_ at 10 and 5 lines kept, Mark is 15. LinesSince(12) skips 2 and returns the last 3,
// and any mark of 10 or less returns all 5.
std::vector<LogLine> Log::LinesSince(std::uint64_t mark) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t skip = mark > dropped_ ? mark - dropped_ : 0;
  if (skip >= lines_.size()) return {};
  return std::vector<LogLine>(lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end());
}

void Log::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared lines are counted as dropped, so marks taken before the clear still point past them.
  dropped_ += lines_.size();
  lines_.clear();
  bytes_ = 0;
}

void Log::EchoTo(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = stream;
}

}  // namespace kestrum
