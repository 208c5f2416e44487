// The game runtime's helpers that every plug-in shares.
#pragma once

#include <cstdint>

#include "kestrum/win_types.h"

namespace kestrum {

// The runtime's shared generator: 0 to 32767, seed 1 until seeded.
KESTRUM_API int rand();
KESTRUM_API void srand(unsigned int seed);

// Truncation toward zero with the 32-bit x86 result: NaN, infinities and
// values outside the int32 range give INT32_MIN.
constexpr std::int32_t TruncToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}
constexpr std::int32_t TruncToInt32(float v) { return TruncToInt32(static_cast<double>(v)); }

// The runtime's clock: seconds since 1970-01-01 00:00:00 UTC, 64-bit, also
// stored through out when it is not null.
KESTRUM_API std::int64_t time(std::int64_t* out);
// Makes time answer from source instead (tests); null restores the clock.
KESTRUM_API void SetTimeSource(std::int64_t (*source)());

}  // namespace kestrum
