/*
 * Declares the SoundHaltRelease channel through the shared plugin helpers, with one link to the
 * sound channel. On each run, inside GuardRun, it stops and then frees that channel's playback.
 * Save and load pass straight to the base channel, since the type keeps no state of its own.
 */
#include "SoundHaltRelease.h"

#include <cstring>

#include "kestrum/plugin.h"
#include "kestrum/sound.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("8B4C3A0E-94D0-4586-87DA-5831DB7A3EC3");
constexpr const char* kTypeName = "SoundHaltRelease";

// kBass indexes the single declared link.
enum Link { kBass, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {{kestrum::kSoundTypeName, kestrum::kSoundChannelGuid, "BASS"}};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(SoundHaltRelease, kIdentity, kLinks, kLinkCount)

SoundHaltRelease::SoundHaltRelease() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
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
  kestrum::GuardRun(*this, [this] {
    // With no linked sound channel, GetChild gives null and the run does nothing; otherwise the
    // channel is stopped before it is freed.
    if (auto* bass = static_cast<Zel_SoundChannel*>(GetChild(kBass))) {
      bass->StopPlayback();
      bass->FreePlayback();
    }
  });
}
