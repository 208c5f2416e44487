// LocaleLookup: a string channel whose wide text is the language pack's
// translation of an English text, looked up afresh at every read.
#pragma once

#include "kestrum/value_channels.h"

// Links (both required):
//   0 "LanguagePack"         the language-pack channel
//   1 "EN String (Unicode)"  the English text, the pack's key
// Without either child, or with a null or empty English text, the wide text is
// "LangPack Error". Only the wide text is translated: the channel never
// switches the string channel to wide text, so a reader that asks which text
// is valid (WideConcat) takes its narrow text.
class KESTRUM_PLUGIN_API LocaleLookup : public Zel_StringChannel {
 public:
  LocaleLookup();
  LocaleLookup(const LocaleLookup& other);
  LocaleLookup& operator=(const LocaleLookup& other);
  ~LocaleLookup() override;

  void DoDependencyInit(Vyr_List* list) override;
  // Owned by the pack (valid until it loads again) or a constant of the channel.
  const char16_t* GetWString() override;
};
