// MarkupInnerContent: a "Text" whose text is the content of a node's selected
// element, read afresh at every read: UTF-8 as narrow text, UTF-16 as wide.
#pragma once

#include "kestrum/value_channels.h"

class KESTRUM_PLUGIN_API MarkupInnerContent : public Zel_StringChannel {
 public:
  MarkupInnerContent();
  MarkupInnerContent(const MarkupInnerContent& other) = default;
  MarkupInnerContent& operator=(const MarkupInnerContent& other) = default;
  ~MarkupInnerContent() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
  const char* GetString() override;
  const char16_t* GetWString() override;
};
