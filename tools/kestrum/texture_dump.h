// The host's --dump-textures DIR: every texture written (unlocked) in a frame
// is saved as DIR/<channel id>-<frame>.png, so a person can look at it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kestrum/engine.h"

namespace kestrum::host {

// True when a is the option; its folder is taken with next.
bool TakeTextureDumpOption(const std::string& a, const std::function<const char*(const char*)>& next);

// The folder --dump-textures named, empty without the option.
const std::string& TextureDumpFolder();

class TextureDump;
struct TextureDumpEnd {
  void operator()(TextureDump* dump) const;
};
// Starts the dump on the engine when the option was given (null otherwise), into
// the folder, which the host made;
// when the handle goes, the last frame's textures are written too.
std::unique_ptr<TextureDump, TextureDumpEnd> StartTextureDump(Engine& engine);

}  // namespace kestrum::host
