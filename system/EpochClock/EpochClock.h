// EpochClock: a text channel whose narrow text is the current time in
// seconds since 1970-01-01 UTC, read afresh on every read.
#pragma once

#include "kestrum/value_channels.h"

class KESTRUM_PLUGIN_API EpochClock : public Zel_StringChannel {
 public:
  EpochClock();
  EpochClock(const EpochClock& other) = default;
  EpochClock& operator=(const EpochClock& other) = default;
  ~EpochClock() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
  const char* GetString() override;

 private:
  char timeText[20];
};
