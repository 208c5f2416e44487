// What a device shares with the resources it made; outlives the device while
// any of them is alive.
#pragma once

#include <cstddef>

#include "d3d9/api.h"

namespace kd3d9 {
struct DeviceShared {
  bool lost = false;
  bool failCreation = false;
  bool failLocks = false;
  bool poisonOnDiscard = false;
  UINT maxTextureSide = 8192;
  std::size_t liveDefaultPool = 0;
};
}  // namespace kd3d9
