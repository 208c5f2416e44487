// DynamicImageHealth: passes a texture-status channel's validation status to
// a Value child on every run.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API DynamicImageHealth : public Vyr_Channel {
 public:
  DynamicImageHealth();
  ~DynamicImageHealth() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
