// The frame keeps its order of work while it skips what is already done:
// every channel has its one-time initialisation before its first run, however
// and whenever it joined the graph, and a frame runs the list as it began.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

constexpr GUID kStepGuid = MakeGuid("0B6D3E2A-91C4-4F7E-8A25-6C1D9E3F4B70");

// Writes "init NAME" and "run NAME" into a shared trace; its next run also does `once`.
class Step : public Vyr_Channel {
 public:
  Step(std::string name, std::vector<std::string>* trace) : name_(std::move(name)), trace_(trace) {}
  void OneTimeInitialize() override { trace_->push_back("init " + name_); }
  void CallChannel() override {
    trace_->push_back("run " + name_);
    if (once) std::exchange(once, nullptr)();
  }
  std::function<void()> once;

 private:
  std::string name_;
  std::vector<std::string>* trace_;
};

struct Rig {
  Engine engine;
  std::vector<std::string> trace;
  Step* Add(const std::string& name) {
    return static_cast<Step*>(engine.Adopt(std::make_unique<Step>(name, &trace),
                                           MakeChannelType("Step", kStepGuid, kStepGuid), name));
  }
};

}  // namespace

TEST(FrameCost, EveryChannelIsInitialisedBeforeItsFirstRun) {
  Rig r;
  Step* a = r.Add("a");
  r.engine.Frames().SetRunList({a});
  r.engine.Frames().RunFrame();
  r.engine.Frames().RunFrame();
  // A channel made while a frame runs, and run in that same frame.
  a->once = [&] {
    Step* b = r.Add("b");
    r.engine.Frames().Run(b);
  };
  r.engine.Frames().RunFrame();
  // A channel added between frames: the next frame initialises it first.
  Step* c = r.Add("c");
  r.engine.Frames().SetRunList({a, c});
  r.engine.Frames().RunFrame();
  r.engine.Frames().Run(c);
  EXPECT_EQ(r.trace, (std::vector<std::string>{"init a", "run a", "run a", "run a", "init b", "run b", "init c",
                                               "run a", "run c", "run c"}));
}

TEST(FrameCost, AFrameRunsTheListAsItBegan) {
  Rig r;
  Step* a = r.Add("a");
  Step* b = r.Add("b");
  Step* c = r.Add("c");
  r.engine.Frames().SetRunList({a, b});
  // The first channel changes the run list and runs a frame of its own.
  a->once = [&] {
    r.engine.Frames().SetRunList({c});
    r.engine.Frames().RunFrame();
  };
  r.engine.Frames().RunFrame();
  r.engine.Frames().RunFrame();
  EXPECT_EQ(r.trace, (std::vector<std::string>{"init a", "init b", "init c", "run a", "run c", "run b", "run c"}));
  EXPECT_EQ(r.engine.Frames().FrameCount(), 3u);
}
