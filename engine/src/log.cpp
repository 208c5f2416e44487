/*
 * Keeps every line ever written, with no bound, behind one mutex. It can also echo each line to a
 * stream as "error: " or "info: " followed by the text, flushing at once. Readers get copies, so
 * no caller holds the lock after a read returns.
 */
#include "kestrum/log.h"

namespace kestrum {

void Log::Write(LogLine::Level level, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(LogLine{level, std::string(text)});
  if (echo_) {
    // %.* prints exactly text.size() bytes, so the view need not end in a null.
    std::fprintf(echo_, "%s: %.*s\n", level == LogLine::Error ? "error" : "info", static_cast<int>(text.size()),
                 text.data());
    std::fflush(echo_);
  }
}

std::vector<LogLine> Log::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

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

void Log::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void Log::EchoTo(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = stream;
}

}  // namespace kestrum
