// The one sound output of an engine, which all its sound channels share. The
// engine owns it as a service; its mixer follows the engine's frames.
#pragma once

#include <mutex>

#include "audio/mixer.h"
#include "kestrum/channel.h"

namespace kestrum::audio {

constexpr GUID kSoundOutputGuid = MakeGuid("C52E7A31-0B9D-4E62-A8F4-3D17E95B20C6");
constexpr const char* kSoundOutputTypeName = "Sound output";

class SoundOutput : public Vyr_Channel {
 public:
  Mixer mixer;

  int CurrentSong() {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentSong_;
  }
  // Makes `handle` the current song and returns the one it replaces.
  int ReplaceSong(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int old = currentSong_;
    currentSong_ = handle;
    return old;
  }

 private:
  std::mutex mutex_;
  int currentSong_ = 0;
};

}  // namespace kestrum::audio
