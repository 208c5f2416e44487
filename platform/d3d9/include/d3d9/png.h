// Writes 32-bit X8R8G8B8 pixels as an opaque PNG, so frames and textures can be looked at.
#pragma once

#include <string>

#include "d3d9/api.h"

namespace d3d9 {

// pixels: height rows of width 32-bit words (bytes B, G, R, X in memory), rows
// pitchBytes apart. The file is written beside its final name and renamed.
KD3D9_API bool WritePng(const std::string& path, int width, int height, const void* pixels, int pitchBytes,
                        std::string* error);

}  // namespace d3d9
