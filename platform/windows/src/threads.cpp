#include "windows/threads.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// A thread that nobody waits for lets go of itself when it ends; one that
// somebody waits for is joined by that waiter.
struct Threads {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::thread> running;
  std::uintptr_t next = 0;
  std::atomic<int> failStarts{0};
};

thread_local std::uintptr_t currentHandle = 0;

Threads& All() {
  static Threads* threads = new Threads;  // outlives every thread still running at exit
  return *threads;
}

void Finish(std::uintptr_t id) {
  Threads& t = All();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.running.find(id);
  if (it == t.running.end()) return;  // a waiter took it and joins it
  it->second.detach();
  t.running.erase(it);
}

}  // namespace

std::uintptr_t _beginthread(void (*start)(void*), unsigned, void* arg) {
  Threads& t = All();
  int fail = t.failStarts.load();
  while (fail > 0 && !t.failStarts.compare_exchange_weak(fail, fail - 1)) {
  }
  if (fail > 0 || !start) {
    errno = fail > 0 ? EAGAIN : EINVAL;
    return static_cast<std::uintptr_t>(-1);
  }
  // Held while the thread is made, so that it cannot finish before it is known.
  std::lock_guard<std::mutex> lock(t.mutex);
  std::uintptr_t id = ++t.next;
  decltype(t.running)::iterator slot;
  try {
    slot = t.running.emplace(id, std::thread()).first;
  } catch (const std::exception&) {
    errno = EAGAIN;
    return static_cast<std::uintptr_t>(-1);
  }
  try {
    slot->second = std::thread([start, arg, id] {
      currentHandle = id;
      start(arg);
      Finish(id);
    });
  } catch (const std::exception&) {
    t.running.erase(slot);
    errno = EAGAIN;
    return static_cast<std::uintptr_t>(-1);
  }
  return id;
}

bool WaitForThreadExit(std::uintptr_t handle) {
  if (handle == currentHandle) return false;
  std::thread thread;
  {
    Threads& t = All();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.running.find(handle);
    if (it == t.running.end()) return true;
    thread = std::move(it->second);
    t.running.erase(it);
  }
  thread.join();
  return true;
}

namespace windows::testing {
void FailThreadStarts(int count) { All().failStarts.store(count); }
}  // namespace windows::testing
