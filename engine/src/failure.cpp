/*
 * Formats the failure line "<id> (<type>): <operation> failed: <reason>", either from given parts
 * or from a channel's engine state.
 */
#include "failure.h"

#include "channel_state.h"
#include "kestrum/engine.h"

namespace kestrum {

std::string FailureLine(std::string_view id, std::string_view type, std::string_view operation,
                        std::string_view reason) {
  std::string line;
  // The 16 extra bytes cover the literal separators: " (", "): " and " failed: " add 2, 3 and 9,
  // fourteen in all.
  line.reserve(id.size() + type.size() + operation.size() + reason.size() + 16);
  line.append(id).append(" (").append(type).append("): ").append(operation).append(" failed: ").append(reason);
  return line;
}

std::string FailureLine(const Vyr_Channel& channel, std::string_view operation, std::string_view reason) {
  const ChannelState& st = ChannelState::Of(channel);
  const std::string_view id = st.record ? std::string_view(st.record->id) : std::string_view(st.name);
  return FailureLine(id, st.typed ? st.type.typeName : "untyped", operation, reason);
}

}  // namespace kestrum
