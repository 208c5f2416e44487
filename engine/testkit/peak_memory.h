// The process's peak resident memory, for tests that show a file was never
// read whole.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace kestrum::test {

inline std::uint64_t PeakResidentBytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // counted in KiB
}

}  // namespace kestrum::test
