// The engine that channels being constructed, run or destroyed on this
// thread belong to.
#pragma once

#include "kestrum/engine.h"

namespace kestrum {

extern thread_local Engine* g_currentEngine;

// Makes channels constructed in this scope belong to the engine.
class CurrentEngineScope {
 public:
  explicit CurrentEngineScope(Engine* e) : saved_(g_currentEngine), keyboard_(&e->GetKeyboard()) {
    g_currentEngine = e;
  }
  ~CurrentEngineScope() { g_currentEngine = saved_; }
  CurrentEngineScope(const CurrentEngineScope&) = delete;
  CurrentEngineScope& operator=(const CurrentEngineScope&) = delete;

 private:
  Engine* saved_;
  windows::KeyboardScope keyboard_;  // the key state the engine's channels read
};

}  // namespace kestrum
