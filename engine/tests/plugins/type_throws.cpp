// A plug-in whose GetType throws.
#include <stdexcept>

#include "kestrum/channel.h"

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() { throw std::runtime_error("the record is not ready"); }
extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return nullptr; }
