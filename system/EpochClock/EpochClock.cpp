#include "EpochClock.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kestrum/crt.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("2E560743-5DDC-432D-A14A-985C5BA2A829");
constexpr kestrum::PluginIdentity kIdentity{"EpochClock", kTypeGuid, kestrum::kStringChannelGuid,
                                            kestrum::TypeFill::Bounded};

}  // namespace

// No links, and no link count set either: only the name is declared.
KESTRUM_PLUGIN_WITHOUT_LINKS(EpochClock, kIdentity)

EpochClock::EpochClock() : timeText{} { SetChannelName(kIdentity.typeName); }

EpochClock::~EpochClock() = default;

void EpochClock::CallChannel() {}

void EpochClock::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

const char* EpochClock::GetString() {
  // The 64-bit count: a 32-bit one turns negative in January 2038. Any date
  // of the next 290 billion years fits the 20 bytes.
  const std::int64_t now = kestrum::time(nullptr);
  std::memset(timeText, 0, sizeof timeText);
  std::snprintf(timeText, sizeof timeText, "%" PRId64, now);
  return timeText;
}
