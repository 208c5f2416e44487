// The host's window: registered under its title so other programs find it.
#pragma once

#include <string>

#include "kestrum/engine.h"

namespace kestrum::host {

// Registers the engine's window under title (UTF-8, from --window-title); a
// failure is one line, and the run goes on.
void OpenHostWindow(Engine& engine, const std::string& title);

}  // namespace kestrum::host
