// SoundMemoryCue: plays (or only measures) a song or an effect whose file
// bytes a ByteStore holds, through the sound channel.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API SoundMemoryCue : public Vyr_Channel {
 public:
  SoundMemoryCue();
  ~SoundMemoryCue() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;

 private:
  void Cue();
};
