// WideConcat: a string channel whose wide text joins the texts of the string
// channels on its list link, in link order, rebuilt at every run and read.
#pragma once

#include <string>

#include "kestrum/value_channels.h"

// Link 0 "IN: Unicode Text" (a list): each channel gives its wide text when it
// says its wide text is the valid one (GetIfUseWChar), else its narrow text
// taken in the ANSI code page (Windows-1252). Empty positions, null texts add
// nothing; nothing goes between the pieces.
//
// A channel that never switches itself to wide text gives its narrow text
// here: a LocaleLookup adds its untranslated narrow text (usually empty), not
// the translation; WideWorkingFolder answers both forms and is unaffected.
//
// A run refused by CheckRenderCount keeps the last joined text: reading the
// wide text from inside its own run (the channel reached again through its
// list) gives the text built so far, so a channel in its own list stops after
// one level. GetString is the string channel's own narrow text, never the join.
class KESTRUM_PLUGIN_API WideConcat : public Zel_StringChannel {
 public:
  WideConcat();
  WideConcat(const WideConcat& other);
  WideConcat& operator=(const WideConcat& other);
  ~WideConcat() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
  // Runs the channel, then gives the joined text, valid until the next run.
  const char16_t* GetWString() override;

 private:
  std::u16string joinedText_;
};
