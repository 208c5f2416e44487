// The host's --dump-textures DIR: every texture written (unlocked) in a frame
// is saved as DIR/<channel id>-<frame>.png, so a person can look at it.
#pragma once

#include <memory>
#include <string>

#include "kestrum/engine.h"

namespace kestrum::host {

class TextureDump;
struct TextureDumpEnd {
  void operator()(TextureDump* dump) const;
};
// Starts the dump on the engine into the folder, which the host made (null for
// an empty folder: no --dump-textures); when the handle goes, the last frame's
// textures are written too.
std::unique_ptr<TextureDump, TextureDumpEnd> StartTextureDump(Engine& engine, const std::string& folder);

}  // namespace kestrum::host
