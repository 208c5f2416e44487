// MediaClipOpen: puts a song into the movie core, or flushes the one it holds.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API Zel_MediaClipOpen : public Vyr_Channel {
 public:
  Zel_MediaClipOpen();
  Zel_MediaClipOpen(const Zel_MediaClipOpen& other);
  Zel_MediaClipOpen& operator=(const Zel_MediaClipOpen& other);
  ~Zel_MediaClipOpen() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
