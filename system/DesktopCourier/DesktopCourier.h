// DesktopCourier: sends a text, as UTF-8, to a window found by its title in
// one WM_COPYDATA message tagged 11.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API DesktopCourier : public Vyr_Channel {
 public:
  DesktopCourier();
  DesktopCourier(const DesktopCourier& other) = default;
  DesktopCourier& operator=(const DesktopCourier& other) = default;
  ~DesktopCourier() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
