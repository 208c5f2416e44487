// A plug-in whose type record is unusable: an unterminated name and a zero GUID.
#include <cstring>

#include "kestrum/channel.h"

static ChannelType g_type;

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
  std::memset(g_type.typeName, 'x', sizeof g_type.typeName);
  return &g_type;
}
extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return nullptr; }
