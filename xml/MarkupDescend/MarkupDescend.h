// MarkupDescend: each run has an output node select a direct child of the
// element a parent node has selected, by tag, by index or by both.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API MarkupDescend : public Vyr_Channel {
 public:
  MarkupDescend();
  MarkupDescend(const MarkupDescend& other) = default;
  MarkupDescend& operator=(const MarkupDescend& other) = default;
  ~MarkupDescend() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
};
