/*
 * On each run, inside GuardRun, reads the linked value channel and sets the linked sound channel's
 * master volume to it. Both links must be present, or the run changes nothing. The Link enum
 * follows the order of kLinks, so kBass is index 0 and kVolume is index 1.
 */
#include "SoundMasterLevel.h"

#include <cstring>

#include "kestrum/plugin.h"
#include "kestrum/sound.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("33A16BFB-56D5-4701-A416-C40CEE4F574C");
constexpr const char* kTypeName = "SoundMasterLevel";

// The order must match kLinks, because these values are the indices GetChild takes.
enum Link { kBass, kVolume, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kSoundTypeName, kestrum::kSoundChannelGuid, "BASS"},
    kestrum::ValueLink("Volume (0-1)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(SoundMasterLevel, kIdentity, kLinks, kLinkCount)

SoundMasterLevel::SoundMasterLevel() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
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
  kestrum::GuardRun(*this, [this] {
    auto* bass = static_cast<Zel_SoundChannel*>(GetChild(kBass));
    // The null check below covers a missing sound link as well as a volume link for which AsFloat
    // gives null.
    auto* volume = kestrum::AsFloat(GetChild(kVolume));
    // The value goes on as it is: holding it in range is the sound channel's business.
    if (bass && volume) bass->SetMasterVolume(volume->GetFloat());
  });
}
