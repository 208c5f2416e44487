/*
 * Plugin entry points for the SoundHaltRelease type, written out by hand. GetType fills a static
 * type record, and InitDLL creates the channel or returns null if construction throws. The
 * constructor declares one link to the sound channel. Each run stops that channel's playback and
 * then frees it, and any exception is turned into an error message instead of leaving CallChannel.
 */
#include "SoundHalt.h"

#include <cstring>

#include "kestrum/sound.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("8B4C3A0E-94D0-4586-87DA-5831DB7A3EC3");
constexpr const char* kTypeName = "SoundHaltRelease";

ChannelType g_type;

}  // namespace

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
  // Clearing the name buffer first means the at most 78 characters strncpy copies are followed by
  // zeros.
  std::memset(g_type.typeName, 0, sizeof g_type.typeName);
  std::strncpy(g_type.typeName, kTypeName, 78);
  g_type.typeGuid = kTypeGuid;
  g_type.baseTypeGuid = kTypeGuid;
  g_type.flags = 1;
  g_type.reserved = 0;
  return &g_type;
}

extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() {
  try {
    return new SoundHaltRelease;
  } catch (...) {
    return nullptr;
  }
}

SoundHaltRelease::SoundHaltRelease() {
  SetChannelName(kTypeName);
  ChildCreation link;
  SetChildCreationCount(0);
  std::strcpy(link.acceptedType.typeName, kestrum::kSoundTypeName);
  link.acceptedType.typeGuid = kestrum::kSoundChannelGuid;
  link.linkIndex = 0;
  link.flag2 = 0;
  std::strcpy(link.displayName, "BASS");
  SetChildCreateType(link, 0);
}

SoundHaltRelease::~SoundHaltRelease() = default;

bool SoundHaltRelease::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool SoundHaltRelease::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void SoundHaltRelease::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kestrum::kSoundChannelGuid, list);
  for (const char* dll : {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll", "tags.dll", "MSVCR71.dll",
                          "MSVCP71.dll"})
    AddDLLDepend(dll, list);
}

void SoundHaltRelease::CallChannel() {
  try {
    // When GetChild gives null, the run does nothing.
    if (auto* bass = static_cast<Zel_SoundChannel*>(GetChild(0))) {
      bass->StopPlayback();
      bass->FreePlayback();
    }
  } catch (...) {
    hostEngine->ErrorMessage("SoundHaltRelease: the run was abandoned");
  }
}
