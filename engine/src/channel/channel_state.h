// What the engine keeps for every channel behind the base class.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/value_channels.h"

namespace kestrum {

struct ChannelRecord;

// How deep index and input chains may load, and how deep runs may nest on one thread.
constexpr std::size_t kMaxChainDepth = 1000;

// A run the engine starts (a frame, Scheduler::Run): channels running further
// out on this thread may run again inside it (see RunMark).
class RunContextScope {
 public:
  RunContextScope();
  ~RunContextScope();
  RunContextScope(const RunContextScope&) = delete;
  RunContextScope& operator=(const RunContextScope&) = delete;

 private:
  const void* outer_;
};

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
  // RunMark: the thread the channel runs on, and there the run it runs in
  // (only that thread touches it).
  std::atomic<const void*> runningThread{nullptr};
  const void* runningIn = nullptr;
  // A plug-in derived from the string channel: its texts as it was made, so
  // that a save writes only what changed since.
  std::shared_ptr<const Zel_StringChannel::Value> textStart;

  static ChannelState& Of(const Vyr_Channel& c) { return *c.state_; }
};

}  // namespace kestrum
