#include "SoundMasterLevel.h"

#include <cstring>

#include "kestrum/sound.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("33A16BFB-56D5-4701-A416-C40CEE4F574C");
constexpr const char* kTypeName = "SoundMasterLevel";

ChannelType g_type;

}  // namespace

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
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
    return new SoundMasterLevel;
  } catch (...) {
    return nullptr;
  }
}

SoundMasterLevel::SoundMasterLevel() {
  SetChannelName(kTypeName);
  ChildCreation link;
  SetChildCreationCount(0);
  std::strcpy(link.acceptedType.typeName, kestrum::kSoundTypeName);
  link.acceptedType.typeGuid = kestrum::kSoundChannelGuid;
  link.linkIndex = 0;
  link.flag2 = 0;
  std::strcpy(link.displayName, "BASS");
  SetChildCreateType(link, 0);
  std::strcpy(link.acceptedType.typeName, kestrum::kFloatTypeName);
  link.acceptedType.typeGuid = kestrum::kFloatChannelGuid;
  link.linkIndex = 1;
  link.flag2 = 0;
  std::strcpy(link.displayName, "Volume (0-1)");
  SetChildCreateType(link, 1);
}

SoundMasterLevel::~SoundMasterLevel() = default;

bool SoundMasterLevel::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool SoundMasterLevel::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void SoundMasterLevel::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kestrum::kSoundChannelGuid, list);
  for (const char* dll : {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll", "tags.dll", "MSVCR71.dll",
                          "MSVCP71.dll"})
    AddDLLDepend(dll, list);
}

void SoundMasterLevel::CallChannel() {
  try {
    auto* bass = static_cast<Zel_SoundChannel*>(GetChild(0));
    auto* volume = static_cast<Zel_FloatChannel*>(GetChild(1));
    // The value goes on as it is: holding it in range is the sound channel's business.
    if (bass && volume) bass->SetMasterVolume(volume->GetFloat());
  } catch (...) {
    hostEngine->ErrorMessage("SoundMasterLevel: the run was abandoned");
  }
}
