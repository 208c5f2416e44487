/*
 * On each run, hands a linked ByteStore's buffer to the linked sound channel without copying it. A
 * positive Sound Effect value picks the effect path, which needs only the store and the sound
 * channel and uses volume 0.5 and frequency 1.0 when those links are absent. Otherwise the song
 * path needs the store, sound channel, type and SongLength links. It passes the type truncated to
 * an integer along with the no-playback flag, then writes the returned length to SongLength. A
 * missing required link ends the run without a message.
 */
#include "SoundMemoryCue.h"

#include <cstring>
#include <new>

#include "ByteStore.h"
#include "kestrum/crt.h"
#include "kestrum/plugin.h"
#include "kestrum/sound.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("91401116-EE76-47A7-B3A4-50C60EDB43A6");
constexpr const char* kTypeName = "SoundMemoryCue";

// The order must match kLinks, because these values are the indices GetChild takes.
enum Link { kBass, kStore, kType, kSongLength, kNoPlayback, kEffect, kVolume, kFrequency, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kSoundTypeName, kestrum::kSoundChannelGuid, "BASS"},
    {kByteStoreTypeName, kByteStoreTypeGuid, "ByteStore"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "Type (0-WMA/MP3, 1-OGG,AAC,MP4/MPA,ALAC,FLAC"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "OUT: SongLength"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "No Playback? (1 to just get song length)"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "Sound Effect?"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "Volume Scaler (optional)"},
    {kestrum::kFloatTypeName, kestrum::kFloatChannelGuid, "Frequency Scaler (optional)"},
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};


}  // namespace

KESTRUM_PLUGIN(SoundMemoryCue, kIdentity, kLinks, kLinkCount)

SoundMemoryCue::SoundMemoryCue() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

SoundMemoryCue::~SoundMemoryCue() = default;

bool SoundMemoryCue::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool SoundMemoryCue::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void SoundMemoryCue::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kByteStoreTypeGuid, list);
  AddChannelGuidDepend(kestrum::kSoundChannelGuid, list);
  for (const char* dll : {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll", "tags.dll", "MSVCR71.dll",
                          "MSVCP71.dll"})
    AddDLLDepend(dll, list);
}

void SoundMemoryCue::CallChannel() {
  kestrum::GuardRun(*this, [this] { Cue(); });
}

void SoundMemoryCue::Cue() {
  auto* bass = static_cast<Zel_SoundChannel*>(GetChild(kBass));
  auto* store = static_cast<ByteStore*>(GetChild(kStore));
  auto* type = static_cast<Zel_FloatChannel*>(GetChild(kType));
  auto* songLength = static_cast<Zel_FloatChannel*>(GetChild(kSongLength));
  auto* noPlaybackChild = static_cast<Zel_FloatChannel*>(GetChild(kNoPlayback));
  auto* effectChild = static_cast<Zel_FloatChannel*>(GetChild(kEffect));
  auto* volumeChild = static_cast<Zel_FloatChannel*>(GetChild(kVolume));
  auto* frequencyChild = static_cast<Zel_FloatChannel*>(GetChild(kFrequency));

  // Only values above 0 count: 0.25 turns measuring on, while -1 leaves playback on. The effect
  // flag follows the same rule.
  const bool noPlayback = noPlaybackChild && noPlaybackChild->GetFloat() > 0.0f;
  const bool effect = effectChild && effectChild->GetFloat() > 0.0f;

  // The effect branch returns before the song checks. A full song set-up with the effect set
  // therefore plays only the effect and never writes SongLength.
  if (effect) {
    if (!store || !bass) return;
    const float volume = volumeChild ? volumeChild->GetFloat() : 0.5f;
    const float frequency = frequencyChild ? frequencyChild->GetFloat() : 1.0f;
    const DWORD size = store->GetDataSize();
    // This is the store's own buffer, valid until its next StoreFile or load.
    const void* data = store->GetData();
    bass->PlaySoundEffect(data, size, volume, frequency);
    return;
  }
  if (!store || !bass || !songLength || !type) return;
  const DWORD size = store->GetDataSize();
  // Truncation is toward zero: 1.7 gives 1 and -1.5 gives -1. The tests expect NaN and 3e9 to give
  // INT32_MIN.
  const int fileType = kestrum::TruncToInt32(type->GetFloat());
  const void* data = store->GetData();
  // noPlayback fills both flag positions, so measuring shows as 1, 1 in the recorded call and
  // playing as 0, 0.
  const float length = bass->PlayFromMemory(data, fileType, noPlayback, noPlayback, size);
  songLength->SetFloat(length);
}
