// Frames: the one-time initialisation of new channels, the window messages,
// the frame hooks, then the run list; and the clock they advance.
#include "kestrum/engine/scheduler.h"

#include <algorithm>

#include "channel/channel_state.h"
#include "channel/current_engine.h"
#include "channel/failure.h"
#include "kestrum/engine/channel_graph.h"
#include "kestrum/engine/message_pump.h"

namespace kestrum {
namespace {

// A channel's run; what it throws becomes a log line.
inline void CallGuarded(Log& log, Vyr_Channel& channel) {
  Guarded(log, channel, "CallChannel", [&] { channel.CallChannel(); });
}

}  // namespace

Scheduler::Scheduler(EngineInterface* host, ChannelGraph& graph, MessagePump& pump, Log& log)
    : host_(host), graph_(graph), pump_(pump), log_(log) {}

void Scheduler::Forget(const Vyr_Channel* channel) {
  runList_.erase(std::remove(runList_.begin(), runList_.end(), channel), runList_.end());
}

bool Scheduler::SetFrameSize(int width, int height, std::string* why) {
  for (const FrameSizeReader& reader : frameSizeReaders_)
    if (!reader(width, height, why)) return false;
  frameWidth_ = width;
  frameHeight_ = height;
  return true;
}

void Scheduler::Initialize(ChannelRecord& record) {
  if (record.initialized) return;
  record.initialized = true;
  CurrentEngineScope scope(host_, pump_.Keyboard());
  Guarded(log_, *record.channel, "OneTimeInitialize", [&] { record.channel->OneTimeInitialize(); });
}

void Scheduler::Run(Vyr_Channel* channel) {
  if (!channel) return;
  std::lock_guard<GraphLock> hold(graph_.Lock());
  CurrentEngineScope scope(host_, pump_.Keyboard());
  const RunContextScope run;
  RunOne(channel);
}

// Constant time: the channel's state leads to its record. With every channel
// of the graph initialised, not even that is needed.
void Scheduler::RunOne(Vyr_Channel* channel) {
  if (!channel) return;
  if (!graph_.AllInitialized()) {
    ChannelRecord* record = ChannelState::Of(*channel).record;
    if (record && !record->initialized && channel->hostEngine == host_) Initialize(*record);
  }
  CallGuarded(log_, *channel);
}

void Scheduler::RunFrame() {
  // Released at the frame's end: a worker waiting for the graph goes first.
  std::lock_guard<GraphLock> hold(graph_.Lock());
  // Channels made since the last sweep (by a load, or by a channel's run) are
  // initialised before anything runs; once all are, the sweep is skipped.
  if (!graph_.AllInitialized()) {
    graph_.SetAllInitialized();
    const auto& channels = graph_.Records();
    for (std::size_t i = 0; i < channels.size(); ++i) Initialize(*channels[i]);
  }
  pump_.Dispatch();
  for (auto& hook : frameHooks_) hook();
  // The list as the frame began: a channel may change the run list while it
  // runs. The copy reuses one buffer, unless a channel runs a frame itself.
  std::vector<Vyr_Channel*> nested;
  std::vector<Vyr_Channel*>& list = inFrame_ ? nested : frameList_;
  list.assign(runList_.begin(), runList_.end());
  const bool outer = !inFrame_;
  inFrame_ = true;
  CurrentEngineScope scope(host_, pump_.Keyboard());
  const RunContextScope run;
  for (Vyr_Channel* c : list) {
    if (!graph_.AllInitialized())
      RunOne(c);
    else if (c)
      CallGuarded(log_, *c);
  }
  if (outer) inFrame_ = false;
  ++frames_;
  now_ = static_cast<double>(frames_) * frameSeconds_;
}

}  // namespace kestrum
