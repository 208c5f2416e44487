// The tagtracker channel: turns a song's intensity samples into the ride's rings.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API tagtracker : public Vyr_Channel {
 public:
  tagtracker();
  tagtracker(const tagtracker& other);
  tagtracker& operator=(const tagtracker& other);
  ~tagtracker() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

 private:
  void Scan();
};
