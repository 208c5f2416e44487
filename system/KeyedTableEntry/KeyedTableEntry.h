// KeyedTableEntry: a float channel whose value lives in a table of named
// numbers, kept by the channel and saved with the project.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "kestrum/value_channels.h"

class KESTRUM_PLUGIN_API Zel_KeyedTableEntry : public Zel_FloatChannel {
 public:
  Zel_KeyedTableEntry();
  Zel_KeyedTableEntry(const Zel_KeyedTableEntry& other) = default;
  Zel_KeyedTableEntry& operator=(const Zel_KeyedTableEntry& other) = default;
  ~Zel_KeyedTableEntry() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;
  float GetFloat() override;
  void SetFloat(float value) override;

  virtual void ClearMap();
  virtual void pdi(int number);

 private:
  // Ordered by unsigned bytes (char_traits<char> compares as unsigned char);
  // looked up by view, so a read builds no string.
  std::map<std::string, float, std::less<>> valueMap;
  std::int32_t keyLengthLimit;

  bool CurrentKey(const char** key, std::size_t* length);
};
