// The sound channel ("BASS") and the stream-handle channel ("Bass_Stream"): the
// engine's own sound output, which the audio plug-ins reach as children.
//
// How this output behaves where the channels' contract leaves it open:
// - Decoding goes by the bytes' content, never by the caller's type value
//   (which is only recorded): WAV, FLAC, Ogg Vorbis, MP3 and MPEG-1/2 audio,
//   ALAC in CAF, and the other formats libsndfile reads. WMA, AAC and MP4
//   files cannot be decoded here: they fail like any undecodable bytes.
// - Lengths are seconds. A song, effect or stream that cannot be decoded
//   gives a length of 0, a handle of 0 and one error line.
// - Handles are positive numbers that count up; 0 is never a stream.
// - PlayFromMemory measures without playing only when both flags are true;
//   any other pair plays the song, which replaces the song playing before.
//   The sound channel copies the bytes it plays, so a store that changes or
//   goes away later cannot pull them from under the playing song.
// - PrepareStream has nothing to prepare: the output is always open.
// - StopPlayback stops every song, stream and effect; FreePlayback frees
//   them, so every handle handed out before it is gone.
// - StartStream plays a stopped stream on from where it stopped and one that
//   has played to its end from the start.
// - Volume and frequency of an effect are factors: the volume is held to
//   0..1 (NaN is 0), the frequency to 1/64..64 (NaN, 0 or less is 1).
// - The master volume is held to 0..1; NaN leaves it as it was.
// - The sound channels of one engine share one output, as they would share
//   one device. Nothing leaves the machine: the output mixes at 44.1 kHz
//   stereo as the engine's frames advance its clock, and drops the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/channel.h"

namespace kestrum {

constexpr GUID kSoundChannelGuid = MakeGuid("3B1F74D6-65D7-4B91-9114-827027E4500D");
constexpr GUID kStreamHandleChannelGuid = MakeGuid("A3B27F92-27C6-4E4A-B805-8AA68F23A82A");
constexpr const char* kSoundTypeName = "BASS";
constexpr const char* kStreamHandleTypeName = "Bass_Stream";

namespace audio {
class Mixer;
}

// One song, effect or stream of the output, as tests and the host see it.
struct SoundVoice {
  int handle = 0;
  std::string kind;    // "song", "effect" or "stream"
  std::string state;   // "stopped", "playing" or "ended"
  std::string source;  // "memory" or the file's path
  double position = 0.0;
  double length = 0.0;
  float volume = 1.0f;
  float frequency = 1.0f;
  int sampleRate = 0;
  int channels = 0;
};

// One operation called on a sound channel, with what it was given.
struct SoundCall {
  std::string op;
  const void* data = nullptr;
  std::uint64_t size = 0;
  int number = 0;  // the type, or the handle
  bool flag1 = false;
  bool flag2 = false;
  float value1 = 0.0f;  // a volume
  float value2 = 0.0f;  // a frequency
  std::string path;
  // "PlayFromMemory(type=1, 1, 1, size=4096)", "StartStream(3)", "SetMasterVolume(1.5)", ...
  std::string Text() const;
};

}  // namespace kestrum

class KESTRUM_API Zel_SoundChannel : public Vyr_Channel {
 public:
  Zel_SoundChannel();
  Zel_SoundChannel(const Zel_SoundChannel&) = delete;
  Zel_SoundChannel& operator=(const Zel_SoundChannel&) = delete;
  ~Zel_SoundChannel() override;

  virtual void Reserved17();
  virtual void Reserved18();
  virtual int PrepareStream();
  virtual void StopPlayback();
  virtual int OpenStreamFile(const char* path);
  virtual int StartStream(int handle);
  virtual void FreePlayback();
  virtual void Reserved24();
  virtual void Reserved25();
  virtual void Reserved26();
  virtual float PlayFromMemory(const void* data, int type, bool noPlayback, bool lengthOnly, DWORD size);
  virtual int PlaySoundEffect(const void* data, DWORD size, float volume, float frequency);
  virtual void Reserved29();
  virtual void Reserved30();
  virtual void Reserved31();
  virtual void Reserved32();
  virtual void Reserved33();
  virtual void Reserved34();
  virtual void Reserved35();
  virtual void Reserved36();
  virtual void Reserved37();
  virtual void Reserved38();
  virtual void Reserved39();
  virtual void Reserved40();
  virtual void Reserved41();
  virtual void Reserved42();
  virtual void Reserved43();
  virtual void Reserved44();
  virtual void Reserved45();
  virtual void Reserved46();
  virtual void Reserved47();
  virtual void SetMasterVolume(float volume);

  // Engine side: what plays and what was asked.
  std::vector<kestrum::SoundVoice> Voices();
  std::vector<kestrum::SoundVoice> Playing();
  // The handle of the song PlayFromMemory started last (0 when none).
  int CurrentSong();
  float MasterVolume();
  std::int64_t FramesMixed();
  // Highest absolute output sample since the last call.
  float TakePeak();
  // The operations called on this channel, oldest first (the last 4096 are kept).
  std::vector<kestrum::SoundCall> Calls() const;
  std::vector<std::string> CallTexts() const;
  void ClearCalls();
  kestrum::audio::Mixer& Output();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class KESTRUM_API Zel_StreamHandleChannel : public Vyr_Channel {
 public:
  Zel_StreamHandleChannel();
  Zel_StreamHandleChannel(const Zel_StreamHandleChannel& other);
  Zel_StreamHandleChannel& operator=(const Zel_StreamHandleChannel& other);
  ~Zel_StreamHandleChannel() override;

  virtual int GetStreamHandle();
  virtual int SetStreamHandle(int handle);

 private:
  int handle_ = 0;
};
