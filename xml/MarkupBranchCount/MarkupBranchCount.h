// MarkupBranchCount: a "Value" whose value is the number of direct children
// of a node's selected element (all, or those with a tag), counted afresh
// at every read.
#pragma once

#include "kestrum/value_channels.h"

class KESTRUM_PLUGIN_API MarkupBranchCount : public Zel_FloatChannel {
 public:
  MarkupBranchCount();
  MarkupBranchCount(const MarkupBranchCount& other) = default;
  MarkupBranchCount& operator=(const MarkupBranchCount& other) = default;
  ~MarkupBranchCount() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
  float GetFloat() override;
};
