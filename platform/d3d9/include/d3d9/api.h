// Export macro; the Windows scalar types come from the Windows layer.
#pragma once

#include <cstdint>

#include "windows/win_types.h"

#define KD3D9_API __attribute__((visibility("default")))

