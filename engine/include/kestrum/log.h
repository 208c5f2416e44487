// The engine's log: one sink for info and error lines, safe from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/win_types.h"

namespace kestrum {

struct LogLine {
  enum Level { Info, Error } level;
  std::string text;
  bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};

// Only the most recent lines are held (kMaxLines of them, kMaxBytes at most),
// so a run that logs every frame stays the same size however long it runs;
// the host echoes every line as it comes. Each line written gets the next
// number of one count that starts at 0 and never goes back, Clear included.
class KESTRUM_API Log {
 public:
  static constexpr std::size_t kMaxLines = 10000;
  static constexpr std::size_t kMaxBytes = 4 << 20;

  void Write(LogLine::Level level, std::string_view text);
  void Info(std::string_view text) { Write(LogLine::Info, text); }
  void Error(std::string_view text) { Write(LogLine::Error, text); }

  // The lines held, oldest first.
  std::vector<LogLine> Lines() const;
  // Only the texts, in order.
  std::vector<std::string> Texts() const;
  // How many lines are held.
  std::size_t Size() const;
  // The number the next line will get: a reader marks where it starts.
  std::uint64_t Mark() const;
  // The lines held that were written from the mark on.
  std::vector<LogLine> LinesSince(std::uint64_t mark) const;
  void Clear();
  // Also print each line ("info: ..."/"error: ...") to this stream; null stops it.
  void EchoTo(std::FILE* stream);

 private:
  static std::size_t Weight(const LogLine& line) { return sizeof(LogLine) + line.text.capacity(); }

  mutable std::mutex mutex_;
  std::deque<LogLine> lines_;
  std::size_t bytes_ = 0;       // the Weight of the lines held
  std::uint64_t dropped_ = 0;   // the number of lines_.front()
  std::FILE* echo_ = nullptr;
};

}  // namespace kestrum
