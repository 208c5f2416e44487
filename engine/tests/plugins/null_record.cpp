// A plug-in whose GetType answers null.
#include "kestrum/channel.h"

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() { return nullptr; }
extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return nullptr; }
