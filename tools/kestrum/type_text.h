// kestrum run --type TEXT: types TEXT into the engine window, one character per frame.
#pragma once

#include <string>

#include "kestrum/engine.h"

namespace kestrum_host {

// Posts, at the start of each frame, the key messages that type the next
// character of utf8 under the keyboard layout the environment names, and has
// them delivered before the run list runs. A character no key gives is
// skipped with one error line. False, with the reason, when there is no layout.
bool TypeText(kestrum::Engine& engine, const std::string& utf8, std::string* error);

}  // namespace kestrum_host
