// The engine that channels being constructed, run or destroyed on this
// thread belong to.
#pragma once

#include "kestrum/channel.h"
#include "windows/keyboard.h"

namespace kestrum {

// Always an Engine: only the engine and its rooms enter the scope.
extern thread_local EngineInterface* g_currentEngine;

// Makes channels constructed in this scope belong to the engine, and read
// the keyboard of its window.
class CurrentEngineScope {
 public:
  CurrentEngineScope(EngineInterface* engine, windows::Keyboard& keyboard)
      : saved_(g_currentEngine), keyboard_(&keyboard) {
    g_currentEngine = engine;
  }
  ~CurrentEngineScope() { g_currentEngine = saved_; }
  CurrentEngineScope(const CurrentEngineScope&) = delete;
  CurrentEngineScope& operator=(const CurrentEngineScope&) = delete;

 private:
  EngineInterface* saved_;
  windows::KeyboardScope keyboard_;  // the key state the engine's channels read
};

}  // namespace kestrum
