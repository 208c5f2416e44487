// LocaleTableLoad: each run hands the path in its text child to the
// language-pack channel, which loads that pack.
#pragma once

#include "kestrum/channel.h"

// Links (both required):
//   0 "LanguagePack"   the language-pack channel
//   1 "XML File Path"  the pack file's path, read as wide text
// A null path text does nothing.
class KESTRUM_PLUGIN_API LocaleTableLoad : public Vyr_Channel {
 public:
  LocaleTableLoad();
  LocaleTableLoad(const LocaleTableLoad& other);
  LocaleTableLoad& operator=(const LocaleTableLoad& other);
  ~LocaleTableLoad() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
