// MarkupAttachTop: each run loads a string child's wide text (XML text or the
// path of an ".xml" file) into a node and has it select an element by tag.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API MarkupAttachTop : public Vyr_Channel {
 public:
  MarkupAttachTop();
  MarkupAttachTop(const MarkupAttachTop& other) = default;
  MarkupAttachTop& operator=(const MarkupAttachTop& other) = default;
  ~MarkupAttachTop() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
};
