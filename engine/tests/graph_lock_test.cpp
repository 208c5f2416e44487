#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "testkit.h"

using namespace kestrum;
using namespace std::chrono_literals;

TEST(GraphLock, AWaitingWorkerGetsItBetweenBackToBackFrames) {
  test::Fixture fx("");
  fx.engine.Frames().SetRunList({fx.Float(1)});
  std::atomic<bool> waiting{false}, done{false};
  std::uint64_t frameSeen = 0;
  std::thread worker;
  {
    // The worker asks while a frame holds the lock.
    std::lock_guard<GraphLock> frame(fx.engine.Graph().Lock());
    worker = std::thread([&] {
      waiting = true;
      std::lock_guard<GraphLock> hold(fx.engine.Graph().Lock());
      frameSeen = fx.engine.Frames().FrameCount();
      done = true;
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // let it queue
  }
  // Frames follow each other with no pause; the worker goes at the first gap.
  const std::uint64_t start = fx.engine.Frames().FrameCount();
  for (auto end = std::chrono::steady_clock::now() + 60s; !done && std::chrono::steady_clock::now() < end;)
    fx.engine.Frames().RunFrame();
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_LE(frameSeen, start + 1);
}

#ifdef KESTRUM_CHECKS
TEST(GraphLockDeathTest, AChangeToTheGraphOrTheTypesWithoutItStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Log log;
  ChannelGraph graph(log);
  TypeRegistry types(log, [&] { return graph.Lock().HeldByCaller(); });
  EXPECT_DEATH(graph.NextId("Value"), "an id taken without the graph lock");
  EXPECT_DEATH(types.FindType("Value"), "a type looked up without the graph lock");
  std::lock_guard<GraphLock> hold(graph.Lock());
  EXPECT_EQ(graph.NextId("Value"), "Value-1");
  EXPECT_EQ(types.FindType("Value"), nullptr);
}
#endif

TEST(GraphLock, HeldTwiceReleasedWhileWaitingAndTakenBack) {
  test::Fixture fx("");
  GraphLock& lock = fx.engine.Graph().Lock();
  lock.lock();
  lock.lock();
  std::atomic<bool> ran{false};
  std::thread worker;
  lock.ReleasedWhile([&] {
    EXPECT_FALSE(lock.HeldByCaller());
    worker = std::thread([&] {
      std::lock_guard<GraphLock> hold(lock);
      ran = true;
    });
    worker.join();
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lock.HeldByCaller());
  lock.unlock();
  EXPECT_TRUE(lock.HeldByCaller());
  lock.unlock();
  EXPECT_FALSE(lock.HeldByCaller());
  // Unheld, it waits for nothing.
  lock.ReleasedWhile([&] { EXPECT_FALSE(lock.HeldByCaller()); });
  EXPECT_FALSE(lock.HeldByCaller());
}

TEST(GraphLock, CreateWaitsWhileAWorkerHoldsIt) {
  test::Fixture fx("");
  GraphLock& lock = fx.engine.Graph().Lock();
  const TypeInfo* value = fx.engine.FindType("Value");
  ASSERT_NE(value, nullptr);
  std::atomic<bool> madeUnderLock{false}, created{false};
  fx.engine.RegisterBuiltinType(
      MakeChannelType("HeldValue", MakeGuid("5B0E37C2-1D4A-4E8F-9A61-2C7D3E4F5A6B"), kFloatChannelGuid),
      [&, make = value->create] {
        madeUnderLock = lock.HeldByCaller();
        return make();
      });
  std::thread creator;
  {
    std::lock_guard<GraphLock> worker(lock);
    creator = std::thread([&] {
      EXPECT_NE(fx.engine.Create("HeldValue"), nullptr);
      created = true;
    });
    // However long it is given, a Create cannot end while the worker holds the lock.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(created);
  }
  creator.join();
  EXPECT_TRUE(created);
  EXPECT_TRUE(madeUnderLock);
}

// Create of a type checks that the id is free and adds the channel in one hold
// of the lock: a channel given the id meanwhile is not joined by a second.
TEST(GraphLock, CreateOfATypeChecksItsIdAndAddsItInOneHold) {
  test::Fixture fx("");
  const TypeInfo* value = fx.engine.FindType("Value");
  ASSERT_NE(value, nullptr);
  std::atomic<bool> asking{false}, done{false};
  Vyr_Channel* theirs = nullptr;
  Vyr_Channel* mine = nullptr;
  std::thread worker;
  {
    std::lock_guard<GraphLock> hold(fx.engine.Graph().Lock());
    worker = std::thread([&] {
      asking = true;
      theirs = fx.engine.Create(*value, "shared");
      done = true;
    });
    while (!asking) std::this_thread::yield();
    // Time for the worker to reach the lock, so that a Create that checked the
    // id before taking it would have checked by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    mine = fx.engine.Create(*value, "shared");
  }
  worker.join();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(theirs, nullptr);
  EXPECT_EQ(fx.engine.Graph().FindChannel("shared"), mine);
  std::size_t shared = 0;
  for (const auto& r : fx.engine.Graph().Records()) shared += r->id == "shared";
  EXPECT_EQ(shared, 1u);
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{"a channel with id \"shared\" already exists"});
}
