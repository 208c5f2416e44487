#include "windows/threads.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "test_hook.h"

namespace {

// A thread that nobody waits for lets go of itself when it ends; one that
// somebody waits for is joined by that waiter.
struct Threads {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::thread> running;
  std::uintptr_t next = 0;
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
  if (windows::testing::Hook* hook = windows::detail::TestHook();
      hook != nullptr && hook->Before(windows::testing::Call::ThreadStart) != 0) {
    errno = EAGAIN;
    return static_cast<std::uintptr_t>(-1);
  }
  if (!start) {
    errno = EINVAL;
    return static_cast<std::uintptr_t>(-1);
  }
  Threads& t = All();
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
