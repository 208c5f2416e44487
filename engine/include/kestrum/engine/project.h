// The project file room's public part: what a load or a save came to. The
// operations are Engine's (LoadProject, SaveProject...), since a load swaps a
// whole graph in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrum {

// What a project load or save came to. The message (also logged) says why
// it failed; a failed load also says where it stopped, when it knows.
struct ProjectResult {
  bool ok = false;
  std::string message;
  // Where the parser stopped in the text it read (from 1; 0 when unknown).
  std::size_t line = 0;
  std::size_t column = 0;
  // The "channels" entry that failed, by its index and id (id empty when unknown).
  std::optional<std::size_t> channel;
  std::string channelId;

  explicit operator bool() const { return ok; }
};

}  // namespace kestrum
