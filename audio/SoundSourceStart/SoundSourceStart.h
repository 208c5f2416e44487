// SoundSourceStart: opens a sound file as a stream of the sound channel and
// keeps its handle in a stream-handle channel, or starts the stream it holds.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API SoundSourceStart : public Vyr_Channel {
 public:
  SoundSourceStart();
  ~SoundSourceStart() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

 private:
  void Start();
};
