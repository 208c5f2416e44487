/*
 * Tests thread start and wait. A worker blocks on its go flag until the test has stored the
 * worker's handle, then tries to wait on itself and counts its run. Waiting is checked on a
 * watched thread, on one that ended before anyone waited, and after an injected start failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "windows/threads.h"
#include "windows/windows_testing.h"

namespace {

struct Job {
  std::atomic<int> runs{0};
  // go holds the worker until self is set, because the handle is only known once _beginthread
  // returns.
  std::atomic<bool> go{false};
  std::uintptr_t self = 0;
  bool selfWait = true;
};

void Work(void* p) {
  auto* job = static_cast<Job*>(p);
  while (!job->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  job->selfWait = WaitForThreadExit(job->self);
  job->runs.fetch_add(1);
}

}  // namespace

TEST(Threads, StartRunsTheFunctionAndWaitingSeesItEnd) {
  Job job;
  std::uintptr_t h = _beginthread(Work, 0, &job);
  ASSERT_NE(h, static_cast<std::uintptr_t>(-1));
  job.self = h;
  job.go = true;
  EXPECT_TRUE(WaitForThreadExit(h));
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_FALSE(job.selfWait);  // a thread cannot wait for itself
  // Once waited for, or once ended unwatched, a handle waits no more.
  EXPECT_TRUE(WaitForThreadExit(h));

  Job unwatched;
  unwatched.go = true;
  std::uintptr_t u = _beginthread(Work, 0, &unwatched);
  while (unwatched.runs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(WaitForThreadExit(u));
  EXPECT_NE(u, h);
}

TEST(Threads, InjectedFailureStartsNothing) {
  windows::testing::Faults faults;
  // The fault covers one start: the first call returns -1 with errno EAGAIN, and the next starts
  // and runs normally.
  faults.FailCall(windows::testing::Call::ThreadStart, ERROR_NOT_ENOUGH_MEMORY, 1);
  Job job;
  job.go = true;
  errno = 0;
  EXPECT_EQ(_beginthread(Work, 0, &job), static_cast<std::uintptr_t>(-1));
  EXPECT_EQ(errno, EAGAIN);
  std::uintptr_t h = _beginthread(Work, 0, &job);
  ASSERT_NE(h, static_cast<std::uintptr_t>(-1));
  EXPECT_TRUE(WaitForThreadExit(h));
  EXPECT_EQ(job.runs.load(), 1);
}
