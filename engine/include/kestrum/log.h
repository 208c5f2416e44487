// The engine's log: one sink for info and error lines, safe from any thread.
#pragma once

#include <cstdio>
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

class KESTRUM_API Log {
 public:
  void Write(LogLine::Level level, std::string_view text);
  void Info(std::string_view text) { Write(LogLine::Info, text); }
  void Error(std::string_view text) { Write(LogLine::Error, text); }

  std::vector<LogLine> Lines() const;
  // Only the texts, in order.
  std::vector<std::string> Texts() const;
  std::size_t Size() const;
  void Clear();
  // Also print each line ("info: ..."/"error: ...") to this stream; null stops it.
  void EchoTo(std::FILE* stream);

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::FILE* echo_ = nullptr;
};

}  // namespace kestrum
