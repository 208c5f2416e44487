// AchievementRelay: stats, achievements, the overlay page and the gamepad text
// input of the player service, one mode per run; the service's answers come
// back through two callback handlers during a mode-0 run.
#pragma once

#include "kestrum/channel.h"
#include "steam/steam_api.h"

class KESTRUM_PLUGIN_API AchievementRelay : public Vyr_Channel {
 public:
  AchievementRelay();
  AchievementRelay(const AchievementRelay& other);
  AchievementRelay& operator=(const AchievementRelay& other);
  ~AchievementRelay() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  void OnStatsReceived(UserStatsReceived_t* record);
  void OnBigPictureTextInputClosed(GamepadTextInputDismissed_t* record);

 private:
  CCallback<AchievementRelay, UserStatsReceived_t> statsReceivedCallback;
  CCallback<AchievementRelay, GamepadTextInputDismissed_t> textInputClosedCallback;
  bool steamInitialized;
};
