// SoundMasterLevel: sets the sound channel's global volume on every run.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API SoundMasterLevel : public Vyr_Channel {
 public:
  SoundMasterLevel();
  ~SoundMasterLevel() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
};
