// What the engine keeps for every channel behind the base class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/value_channels.h"

namespace kestrum {

struct ChannelRecord;

struct ChannelState {
  std::string name;
  std::vector<ChildCreation> links;                 // by declaration index
  std::vector<std::vector<Vyr_Channel*>> children;  // by declaration index
  ChannelType type;
  bool typed = false;
  unsigned long timeStamp = 0;
  Vyr_ChannelGroup* group = nullptr;
  ChannelRecord* record = nullptr;  // the graph's record of the channel (services have none)
  int runsInProgress = 0;  // RunScope
  // A plug-in derived from the string channel: its texts as it was made, so
  // that a save writes only what changed since.
  std::shared_ptr<const Zel_StringChannel::Value> textStart;

  static ChannelState& Of(const Vyr_Channel& c) { return *c.state_; }
};

}  // namespace kestrum
