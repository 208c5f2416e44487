/*
 * Returns seconds from an installed time source when one is set, otherwise from the C library
 * clock.
 */
#include <atomic>
#include <ctime>

#include "kestrum/crt.h"

namespace kestrum {
namespace {
std::atomic<std::int64_t (*)()> g_timeSource{nullptr};
}

std::int64_t time(std::int64_t* out) {
  std::int64_t (*source)() = g_timeSource.load(std::memory_order_acquire);
  const std::int64_t now = source != nullptr ? source() : static_cast<std::int64_t>(std::time(nullptr));
  if (out != nullptr) *out = now;
  return now;
}

// Passing null brings back the C library clock.
void SetTimeSource(std::int64_t (*source)()) { g_timeSource.store(source, std::memory_order_release); }

}  // namespace kestrum
