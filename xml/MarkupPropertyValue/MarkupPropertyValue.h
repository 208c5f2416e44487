// MarkupPropertyValue: a "Text" whose text is the value of one attribute of a
// node's selected element, read afresh at every read: UTF-8 as narrow text,
// UTF-16 as wide.
#pragma once

#include "kestrum/value_channels.h"

class KESTRUM_PLUGIN_API MarkupPropertyValue : public Zel_StringChannel {
 public:
  MarkupPropertyValue();
  MarkupPropertyValue(const MarkupPropertyValue& other) = default;
  MarkupPropertyValue& operator=(const MarkupPropertyValue& other) = default;
  ~MarkupPropertyValue() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
  const char* GetString() override;
  const char16_t* GetWString() override;
};
