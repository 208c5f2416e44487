// SoundHalt (type "SoundHaltRelease"): stops the sound channel's playback and
// frees it on every run.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API SoundHaltRelease : public Vyr_Channel {
 public:
  SoundHaltRelease();
  ~SoundHaltRelease() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
};
