// DiscMetadataLookup: names the tracks of the disc in a drive (or of a
// table-of-contents file) through the disc lookup library, inside the run.
#pragma once

#include "kestrum/channel.h"

class KESTRUM_PLUGIN_API DiscMetadataLookup : public Vyr_Channel {
 public:
  DiscMetadataLookup();
  DiscMetadataLookup(const DiscMetadataLookup& other);
  DiscMetadataLookup& operator=(const DiscMetadataLookup& other);
  ~DiscMetadataLookup() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;

  // 1 when no lookup was made or it ran to its end, 0 when the query failed.
  virtual int QueryCD();
};
