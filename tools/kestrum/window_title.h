// The host's window: registered under its title so other programs find it.
#pragma once

#include <string>

#include "kestrum/engine.h"

namespace kestrum::host {

// From --window-title (UTF-8); "Kestrum" when never set.
void SetWindowTitle(std::string title);
// Registers the engine's window; a failure is one line, and the run goes on.
void OpenHostWindow(Engine& engine);

}  // namespace kestrum::host
