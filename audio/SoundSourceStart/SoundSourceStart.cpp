/*
 * A plugin channel that, on each call, either opens a sound file as a stream of the linked sound
 * channel and stores the returned handle in the stream-handle channel, or starts the stream whose
 * handle that channel already holds. Start calls PrepareStream on the sound channel before either
 * step.
 */
#include "SoundSourceStart.h"

#include <cstring>
#include <new>

#include "kestrum/plugin.h"
#include "kestrum/sound.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("7BAF7288-0FC0-4125-B78F-C77D72B6E37D");
constexpr const char* kTypeName = "SoundSourceStart";

// The enumerators double as link indexes, so kLinks below must keep this order for GetChild in
// Start to find the right child; kLinkCount is the number of links.
enum Link { kBass, kStream, kPlay, kPath, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kSoundTypeName, kestrum::kSoundChannelGuid, "BASS"},
    {kestrum::kStreamHandleTypeName, kestrum::kStreamHandleChannelGuid, "Bass_Stream"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "Play? (0 for load)"},
    {kestrum::kStringTypeName, kestrum::kStringChannelGuid, "Load: File Path"},
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};


}  // namespace

KESTRUM_PLUGIN(SoundSourceStart, kIdentity, kLinks, kLinkCount)

SoundSourceStart::SoundSourceStart() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

SoundSourceStart::~SoundSourceStart() = default;

void SoundSourceStart::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kestrum::kSoundChannelGuid, list);
  for (const char* dll : {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll", "tags.dll", "MSVCR71.dll",
                          "MSVCP71.dll"})
    AddDLLDepend(dll, list);
}

void SoundSourceStart::CallChannel() {
  kestrum::GuardRun(*this, [this] { Start(); });
}

void SoundSourceStart::Start() {
  auto* bass = static_cast<Zel_SoundChannel*>(GetChild(kBass));
  auto* stream = static_cast<Zel_StreamHandleChannel*>(GetChild(kStream));
  auto* playChild = static_cast<Zel_FloatChannel*>(GetChild(kPlay));
  auto* pathChild = static_cast<Zel_StringChannel*>(GetChild(kPath));

  // Only a value above zero plays. A missing play link, 0 or a negative value such as -1 all load
  // instead.
  const bool play = playChild && playChild->GetFloat() > 0.0f;
  // Without both the sound and stream channels nothing is called, not even PrepareStream.
  if (!stream || !bass) return;
  bass->PrepareStream();
  if (play) {
    bass->StartStream(stream->GetStreamHandle());
  } else if (pathChild) {
    // A text channel without text hands the sound channel an empty path, not null.
    const char* path = pathChild->GetString();
    stream->SetStreamHandle(bass->OpenStreamFile(path ? path : ""));
  }
}
