// The engine's own channel types, listed after the plug-ins by "kestrum list".
#pragma once

#include "kestrum/engine.h"

namespace kestrum::host {
void ListEngineTypes(Engine& engine);
}  // namespace kestrum::host
