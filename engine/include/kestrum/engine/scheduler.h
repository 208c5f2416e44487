// The scheduler: the run list, the hooks that act once per frame, the clock
// and the frame's settings (its length, and the size the render device takes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/log.h"

namespace kestrum {

class ChannelGraph;
class MessagePump;
struct ChannelRecord;

// Engine thread, unless an operation says otherwise.
class KESTRUM_API Scheduler {
 public:
  using FrameHook = std::function<void()>;
  // Takes a frame size, or says why it cannot (the size stays as it was).
  using FrameSizeReader = std::function<bool(int width, int height, std::string* why)>;

  // host: the engine the channels belong to, made current while they run.
  Scheduler(EngineInterface* host, ChannelGraph& graph, MessagePump& pump, Log& log);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void SetRunList(std::vector<Vyr_Channel*> channels) { runList_ = std::move(channels); }
  const std::vector<Vyr_Channel*>& RunList() const { return runList_; }
  // Delivers queued window messages, then runs the run list once; advances
  // the clock. Engine thread; takes the graph lock.
  void RunFrame();
  // Runs one channel now (OneTimeInitialize first if it has not had it).
  // Takes the graph lock.
  void Run(Vyr_Channel* channel);
  // Gives the channel its one-time initialisation, once. Engine thread, or a
  // worker holding the graph lock.
  void Initialize(ChannelRecord& record);
  // Engine thread, or a worker holding the graph lock.
  double Now() const { return now_; }
  std::uint64_t FrameCount() const { return frames_; }

  void SetFrameSeconds(double seconds) { frameSeconds_ = seconds; }
  double FrameSeconds() const { return frameSeconds_; }
  // For the host and engine parts that act once per frame (the clock of a
  // playing song, the device): called before the run list.
  void AddFrameHook(FrameHook hook) { frameHooks_.push_back(std::move(hook)); }

  static constexpr int kDefaultFrameWidth = 1280;
  static constexpr int kDefaultFrameHeight = 720;
  // The size of the frames the render device draws (a project's "frame").
  int FrameWidth() const { return frameWidth_; }
  int FrameHeight() const { return frameHeight_; }
  // The readers (the render device) take the size at once; false, the
  // setting unchanged, when one cannot.
  bool SetFrameSize(int width, int height, std::string* why);
  void AddFrameSizeReader(FrameSizeReader reader) { frameSizeReaders_.push_back(std::move(reader)); }

 private:
  // A destroyed channel leaves the run list with its record: Engine::Destroy.
  friend class Engine;
  // Holding the graph lock.
  void Forget(const Vyr_Channel* channel);
  void RunOne(Vyr_Channel* channel);

  EngineInterface* host_;
  ChannelGraph& graph_;
  MessagePump& pump_;
  Log& log_;
  std::vector<Vyr_Channel*> runList_;
  std::vector<FrameHook> frameHooks_;
  std::vector<FrameSizeReader> frameSizeReaders_;
  double now_ = 0.0;
  double frameSeconds_ = 1.0 / 60.0;
  std::uint64_t frames_ = 0;
  std::vector<Vyr_Channel*> frameList_;
  bool inFrame_ = false;
  int frameWidth_ = kDefaultFrameWidth;
  int frameHeight_ = kDefaultFrameHeight;
};

}  // namespace kestrum
