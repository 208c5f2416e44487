// GlyphFlush: makes the font hub drop its fonts and its prints' sprites on
// every run, so they are made again on the current device and face.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API GlyphFlush : public Vyr_Channel {
 public:
  GlyphFlush();
  GlyphFlush(const GlyphFlush& other);
  GlyphFlush& operator=(const GlyphFlush& other);
  ~GlyphFlush() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
