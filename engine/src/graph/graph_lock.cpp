#include "kestrum/engine/channel_graph.h"

namespace kestrum {

// A ticket lock: each taker draws the next number and waits for its turn,
// so the order of waiting is the order of getting.
void GraphLock::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  const auto self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
  owner_ = self;
  depth_ = 1;
}

void GraphLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ > 0) return;
  owner_ = std::thread::id();
  ++serving_;
  turn_.notify_all();
}

bool GraphLock::HeldByCaller() {
  std::lock_guard<std::mutex> guard(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

int GraphLock::ReleaseAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  const int held = depth_;
  depth_ = 0;
  owner_ = std::thread::id();
  ++serving_;
  turn_.notify_all();
  return held;
}

void GraphLock::Reacquire(int held) {
  if (held == 0) return;
  lock();
  std::lock_guard<std::mutex> guard(mutex_);
  depth_ = held;
}

}  // namespace kestrum
