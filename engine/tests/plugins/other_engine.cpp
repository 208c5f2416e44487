// A plug-in built against another engine interface than the one that loads it.
#include <cstdint>

#include "kestrum/plugin.h"

static ChannelType g_type;

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
  kestrum::FillTypeRecord(g_type, "OtherEngine", kestrum::MakeGuid("0E0E0E0E-1111-4222-8333-444455556666"),
                          kestrum::MakeGuid("0E0E0E0E-1111-4222-8333-444455556666"));
  return &g_type;
}
extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return nullptr; }
extern "C" KESTRUM_PLUGIN_API std::uint32_t KestrumEngineInterface() { return kestrum::kEngineInterface + 1; }
