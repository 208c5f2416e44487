/*
 * Builds the single failure-line form for channel operations and turns a caught exception into its
 * reason text. A thread-local slot lets a channel's create routine leave a reason that the engine
 * reads when create returns null.
 */
#include "channel/failure.h"

#include <exception>
#include <new>
#include <utility>

#include "channel/channel_state.h"
#include "kestrum/engine/channel_graph.h"

namespace kestrum {

std::string FailureLine(std::string_view id, std::string_view type, std::string_view operation,
                        std::string_view reason) {
  std::string line;
  line.reserve(id.size() + type.size() + operation.size() + reason.size() + 16);
  line.append(id).append(" (").append(type).append("): ").append(operation).append(" failed: ").append(reason);
  return line;
}

// A channel that has joined the graph is named by its record's id, otherwise by its own name;
// until the engine types it, the type reads "untyped".
std::string FailureLine(const Vyr_Channel& channel, std::string_view operation, std::string_view reason) {
  const ChannelState& st = ChannelState::Of(channel);
  const std::string_view id = st.record ? std::string_view(st.record->id) : std::string_view(st.name);
  return FailureLine(id, st.typed ? st.type.typeName : "untyped", operation, reason);
}

namespace {
thread_local std::string createFailure;
}  // namespace

// Must run inside a catch handler: the bare throw rethrows the exception being handled.
std::string ThrownReason() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Nothing is logged for a channel with no host engine.
void ReportFailure(const Vyr_Channel& channel, const char* operation, const std::string& reason) {
  if (channel.hostEngine) channel.hostEngine->ErrorMessage(FailureLine(channel, operation, reason));
}

void NoteCreateFailure(const std::string& reason) { createFailure = reason; }

// Hands back the note and leaves the slot empty, so the next create starts with nothing.
std::string TakeCreateFailure() { return std::exchange(createFailure, std::string()); }

}  // namespace kestrum
