// The sound output: voices (songs, effects, streams) kept by handle and mixed
// at the master volume into 44.1 kHz stereo. There is no sound device: the
// mixed blocks go to an optional tap and are otherwise dropped, and the mixer
// advances only on the clock it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder.h"
#include "kestrum/win_types.h"

namespace kestrum::audio {

enum class VoiceKind { Song, Effect, Stream };
// Stopped: loaded, or stopped by the caller. Ended: played to its end.
enum class VoiceState { Stopped, Playing, Ended };

KESTRUM_API const char* ToString(VoiceKind kind);
KESTRUM_API const char* ToString(VoiceState state);

struct VoiceStatus {
  int handle = 0;
  VoiceKind kind = VoiceKind::Song;
  VoiceState state = VoiceState::Stopped;
  std::string source;     // "memory" or the file's path
  double position = 0.0;  // seconds into the sound
  double length = 0.0;    // seconds
  float volume = 1.0f;
  float frequency = 1.0f;
  SoundInfo info;
};

class KESTRUM_API Mixer {
 public:
  static constexpr int kOutputRate = 44100;
  static constexpr int kOutputChannels = 2;
  static constexpr int kBlockFrames = 1024;
  // Playback-rate factors outside this range are brought into it.
  static constexpr float kMinFrequency = 1.0f / 64.0f;
  static constexpr float kMaxFrequency = 64.0f;

  using Tap = std::function<void(const float* interleaved, std::size_t frames)>;

  Mixer();
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Takes a decoder as a new voice and returns its handle (never 0).
  // volume is clamped to 0..1 (NaN: 0); frequency scales the playback rate.
  int Add(std::unique_ptr<Decoder> decoder, VoiceKind kind, std::string source, float volume = 1.0f,
          float frequency = 1.0f, bool play = false);
  // Starts or resumes a voice; one that has played to its end starts over.
  bool Play(int handle);
  bool Stop(int handle);
  bool Free(int handle);
  bool Has(int handle) const;
  void StopAll();
  void FreeAll();

  // Clamped to 0..1; NaN leaves the volume as it was.
  void SetMasterVolume(float volume);
  float MasterVolume() const;

  // Mixes up to `seconds` on the caller's clock. The first call only sets the
  // start; a clock that goes back restarts the count from there.
  void AdvanceTo(double seconds);
  void MixFrames(std::int64_t frames);
  std::int64_t FramesMixed() const;

  std::vector<VoiceStatus> Voices() const;
  std::vector<VoiceStatus> Playing() const;
  std::optional<VoiceStatus> Voice(int handle) const;
  // Highest absolute output sample of the last MixFrames; and since the last TakePeak.
  float LastPeak() const;
  float TakePeak();
  // Sees every block mixed while something plays (called with the mixer locked).
  void SetTap(Tap tap);

 private:
  struct VoiceData;
  VoiceData* FindLocked(int handle) const;
  static VoiceStatus StatusOf(const VoiceData& v);
  void MixLocked(std::int64_t frames);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<VoiceData>> voices_;
  int nextHandle_ = 1;
  float master_ = 1.0f;
  bool clockStarted_ = false;
  double clockBase_ = 0.0;
  std::int64_t mixed_ = 0;
  float lastPeak_ = 0.0f;
  float peak_ = 0.0f;
  Tap tap_;
  std::vector<float> block_;
};

}  // namespace kestrum::audio
