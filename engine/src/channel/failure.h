// One form for a channel operation that failed, above all one that threw:
// "<id> (<type>): <operation> failed: <reason>".
#pragma once

#include <string>
#include <string_view>

#include "kestrum/channel.h"
#include "kestrum/log.h"

namespace kestrum {

std::string FailureLine(std::string_view id, std::string_view type, std::string_view operation,
                        std::string_view reason);
// The channel's id in its engine (its display name when it has none) and its type.
std::string FailureLine(const Vyr_Channel& channel, std::string_view operation, std::string_view reason);

// What NoteCreateFailure said on this thread since the last call; empty when nothing.
std::string TakeCreateFailure();

// Runs op; what it throws becomes the channel's failure line. False when it threw.
template <class Op>
bool Guarded(Log& log, const Vyr_Channel& channel, std::string_view operation, Op&& op) {
  try {
    op();
    return true;
  } catch (...) {
    log.Error(FailureLine(channel, operation, ThrownReason()));
  }
  return false;
}

}  // namespace kestrum
