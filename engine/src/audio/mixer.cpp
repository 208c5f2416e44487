/*
 * Mixes decoded voices into a stereo stream at kOutputRate. Add takes a Decoder and returns a
 * handle, and Play, Stop and Free act on a voice by that handle. Each public method takes mutex_,
 * and FindLocked and MixLocked expect the caller to hold it. MixLocked works block by block. Each
 * playing voice adds linearly interpolated frames into block_. The sum is scaled by master_ and
 * clamped to [-1, 1], then peaks are recorded and the tap sees the block, after which ended
 * effects are dropped. AdvanceTo turns a clock time into a number of frames to mix.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kestrum::audio {

namespace {
// Frames taken per decoder read; each voice's buffer holds this many plus two.
constexpr std::int64_t kReadFrames = 4096;

float ClampGain(float v) {
  // Written as !(v > 0) so that NaN also gives 0.
  if (!(v > 0.0f)) return 0.0f;  // NaN and negatives
  return v > 1.0f ? 1.0f : v;
}

float ClampFrequency(float f) {
  // An unusable frequency falls back to normal speed rather than to one of the bounds.
  if (!std::isfinite(f) || f <= 0.0f) return 1.0f;
  if (f < Mixer::kMinFrequency) return Mixer::kMinFrequency;
  if (f > Mixer::kMaxFrequency) return Mixer::kMaxFrequency;
  return f;
}
}  // namespace

const char* ToString(VoiceKind kind) {
  switch (kind) {
    case VoiceKind::Song: return "song";
    case VoiceKind::Effect: return "effect";
    case VoiceKind::Stream: return "stream";
  }
  return "?";
}

const char* ToString(VoiceState state) {
  switch (state) {
    case VoiceState::Stopped: return "stopped";
    case VoiceState::Playing: return "playing";
    case VoiceState::Ended: return "ended";
  }
  return "?";
}

struct Mixer::VoiceData {
  int handle = 0;
  VoiceKind kind = VoiceKind::Song;
  VoiceState state = VoiceState::Stopped;
  std::string source;
  std::unique_ptr<Decoder> decoder;
  float volume = 1.0f;
  float frequency = 1.0f;
  // For example, a source at twice kOutputRate played at frequency 1 advances two source frames
  // per output frame.
  double step = 1.0;  // source frames per output frame
  double pos = 0.0;   // source frame
  std::vector<float> buf;
  // Source frame index of buf's first frame; bufFrames is how many frames buf holds from there.
  std::int64_t bufStart = 0;
  std::int64_t bufFrames = 0;
  bool eof = false;

  int Channels() const { return decoder->Info().channels; }

  void Restart() {
    // The Rewind result is ignored: after a failed rewind Read returns 0, so the voice ends on its
    // next render.
    decoder->Rewind();
    pos = 0.0;
    bufStart = 0;
    bufFrames = 0;
    eof = false;
  }

  // Decodes until frame `hi` is held or the sound ends, keeping frames from `lo` on.
  void Ensure(std::int64_t lo, std::int64_t hi) {
    const int ch = Channels();
    // Render asks for lo = i and hi = i + 1, and the loop runs only while hi is at or past the
    // buffered end. That makes from at least end - 1, so at most one frame is kept, and that frame
    // plus kReadFrames fits the kReadFrames + 2 frames of buf. A large step that jumps past the
    // buffer keeps nothing and reads ahead until hi is held.
    while (hi >= bufStart + bufFrames && !eof) {
      const std::int64_t end = bufStart + bufFrames;
      const std::int64_t from = std::clamp(lo, bufStart, end);
      const std::int64_t keep = end - from;
      if (keep > 0 && from > bufStart) {
        std::memmove(buf.data(), buf.data() + (from - bufStart) * ch,
                     static_cast<std::size_t>(keep * ch) * sizeof(float));
      }
      bufStart = from;
      bufFrames = keep;
      const std::int64_t n = decoder->Read(buf.data() + keep * ch, kReadFrames);
      if (n <= 0) eof = true;
      bufFrames += n;
    }
  }

  // Adds `frames` output frames into `out` (stereo); false once the sound has ended.
  bool Render(float* out, int frames, float gain) {
    const int ch = Channels();
    for (int k = 0; k < frames; ++k) {
      const std::int64_t i = static_cast<std::int64_t>(pos);
      Ensure(i, i + 1);
      // Frame i could not be decoded, so the sound has ended.
      if (i >= bufStart + bufFrames) return false;
      const float* a = buf.data() + (i - bufStart) * ch;
      // At the last decoded frame, b repeats a and the value is held instead of interpolated.
      const float* b = (i + 1 < bufStart + bufFrames) ? a + ch : a;
      const float t = static_cast<float>(pos - static_cast<double>(i));
      const float l = a[0] + (b[0] - a[0]) * t;
      // A mono source goes to both sides; channels beyond the second are ignored.
      const float r = ch > 1 ? a[1] + (b[1] - a[1]) * t : l;
      out[2 * k] += l * gain;
      out[2 * k + 1] += r * gain;
      pos += step;
    }
    return true;
  }
};

Mixer::Mixer() : block_(static_cast<std::size_t>(kBlockFrames) * kOutputChannels) {}
Mixer::~Mixer() = default;

Mixer::VoiceData* Mixer::FindLocked(int handle) const {
  // 0 is never handed out, so it always means no voice.
  if (handle == 0) return nullptr;
  for (const auto& v : voices_)
    if (v->handle == handle) return v.get();
  return nullptr;
}

int Mixer::Add(std::unique_ptr<Decoder> decoder, VoiceKind kind, std::string source, float volume, float frequency,
               bool play) {
  if (!decoder) return 0;
  auto v = std::make_unique<VoiceData>();
  const SoundInfo& info = decoder->Info();
  v->kind = kind;
  v->source = std::move(source);
  v->volume = ClampGain(volume);
  v->frequency = ClampFrequency(frequency);
  v->step = static_cast<double>(info.sampleRate) * v->frequency / kOutputRate;
  v->buf.resize(static_cast<std::size_t>((kReadFrames + 2) * info.channels));
  v->decoder = std::move(decoder);
  v->state = play ? VoiceState::Playing : VoiceState::Stopped;

  std::lock_guard<std::mutex> lock(mutex_);
  // Handles count up and skip any still in use once the count wraps.
  int handle = nextHandle_;
  while (handle <= 0 || FindLocked(handle)) handle = handle == INT32_MAX || handle <= 0 ? 1 : handle + 1;
  nextHandle_ = handle == INT32_MAX ? 1 : handle + 1;
  v->handle = handle;
  voices_.push_back(std::move(v));
  return handle;
}

bool Mixer::Play(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  VoiceData* v = FindLocked(handle);
  if (!v) return false;
  // An ended voice starts over from the beginning, while a stopped one resumes where it was.
  if (v->state == VoiceState::Ended) v->Restart();
  v->state = VoiceState::Playing;
  return true;
}

bool Mixer::Stop(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  VoiceData* v = FindLocked(handle);
  if (!v) return false;
  // An ended voice stays Ended.
  if (v->state == VoiceState::Playing) v->state = VoiceState::Stopped;
  return true;
}

bool Mixer::Free(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(voices_.begin(), voices_.end(), [&](const auto& v) { return v->handle == handle; });
  if (handle == 0 || it == voices_.end()) return false;
  voices_.erase(it);
  return true;
}

bool Mixer::Has(int handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(handle) != nullptr;
}

void Mixer::StopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& v : voices_)
    if (v->state == VoiceState::Playing) v->state = VoiceState::Stopped;
}

void Mixer::FreeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  voices_.clear();
}

void Mixer::SetMasterVolume(float volume) {
  // NaN leaves the old volume, whereas ClampGain would turn it into 0.
  if (std::isnan(volume)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  master_ = ClampGain(volume);
}

float Mixer::MasterVolume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return master_;
}

void Mixer::AdvanceTo(double seconds) {
  if (!std::isfinite(seconds)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const double mixedSeconds = static_cast<double>(mixed_) / kOutputRate;
  // On the first call, or when the clock runs back more than one frame, the clock is rebased so
  // that the time given matches the frames already mixed, and nothing is mixed. For example, with
  // one second mixed, a call at 10 s sets the base to 9 s.
  if (!clockStarted_ || seconds - clockBase_ < mixedSeconds - 1.0 / kOutputRate) {
    clockStarted_ = true;
    clockBase_ = seconds - mixedSeconds;
    return;
  }
  // The frames owed are the output frames since the base minus those mixed. For example, with the
  // base at 9 s, a call at 9.5 s owes half of kOutputRate minus mixed_.
  const double target = std::floor((seconds - clockBase_) * kOutputRate);
  // Keeps the double within range of the int64 conversion; !(<) also rejects NaN.
  if (!(target < 9.0e18)) return;
  const auto frames = static_cast<std::int64_t>(target) - mixed_;
  if (frames > 0) MixLocked(frames);
}

void Mixer::MixFrames(std::int64_t frames) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  MixLocked(frames);
}

void Mixer::MixLocked(std::int64_t frames) {
  // lastPeak_ covers only this call, while peak_ collects until TakePeak.
  lastPeak_ = 0.0f;
  while (frames > 0) {
    const bool anyPlaying = std::any_of(voices_.begin(), voices_.end(),
                                        [](const auto& v) { return v->state == VoiceState::Playing; });
    if (!anyPlaying) {
      // Silence costs nothing to mix.
      mixed_ += frames;
      return;
    }
    const int n = static_cast<int>(std::min<std::int64_t>(frames, kBlockFrames));
    std::fill(block_.begin(), block_.begin() + 2 * n, 0.0f);
    for (auto& v : voices_) {
      if (v->state != VoiceState::Playing) continue;
      // Ended songs and streams stay listed until freed, and Play restarts them.
      if (!v->Render(block_.data(), n, v->volume)) v->state = VoiceState::Ended;
    }
    float peak = 0.0f;
    for (int i = 0; i < 2 * n; ++i) {
      float s = block_[i] * master_;
      s = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
      block_[i] = s;
      peak = std::max(peak, std::fabs(s));
    }
    lastPeak_ = std::max(lastPeak_, peak);
    peak_ = std::max(peak_, peak);
    // The tap runs while the mutex is held and receives n interleaved stereo frames.
    if (tap_) tap_(block_.data(), static_cast<std::size_t>(n));
    // An effect has no owner to free it: it goes when it has played.
    voices_.erase(std::remove_if(voices_.begin(), voices_.end(),
                                 [](const auto& v) {
                                   return v->kind == VoiceKind::Effect && v->state == VoiceState::Ended;
                                 }),
                  voices_.end());
    mixed_ += n;
    frames -= n;
  }
}

std::int64_t Mixer::FramesMixed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixed_;
}

VoiceStatus Mixer::StatusOf(const VoiceData& v) {
  VoiceStatus s;
  const SoundInfo& info = v.decoder->Info();
  s.handle = v.handle;
  s.kind = v.kind;
  s.state = v.state;
  s.source = v.source;
  s.info = info;
  s.length = info.Seconds();
  // pos can step past the last frame, so the position is capped at the length; Open guarantees a
  // positive sample rate.
  s.position = std::min(v.pos / info.sampleRate, s.length);
  s.volume = v.volume;
  s.frequency = v.frequency;
  return s;
}

std::vector<VoiceStatus> Mixer::Voices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<VoiceStatus> out;
  for (const auto& v : voices_)
    out.push_back(StatusOf(*v));
  return out;
}

std::vector<VoiceStatus> Mixer::Playing() const {
  // Voices takes the lock itself; the filtering then works on the copies.
  std::vector<VoiceStatus> all = Voices();
  all.erase(std::remove_if(all.begin(), all.end(), [](const VoiceStatus& s) { return s.state != VoiceState::Playing; }),
            all.end());
  return all;
}

std::optional<VoiceStatus> Mixer::Voice(int handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const VoiceData* v = FindLocked(handle);
  if (!v) return std::nullopt;
  return StatusOf(*v);
}

float Mixer::LastPeak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastPeak_;
}

float Mixer::TakePeak() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the highest peak since the previous TakePeak and starts a new count.
  const float p = peak_;
  peak_ = 0.0f;
  return p;
}

void Mixer::SetTap(Tap tap) {
  std::lock_guard<std::mutex> lock(mutex_);
  tap_ = std::move(tap);
}

}  // namespace kestrum::audio
