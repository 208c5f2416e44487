/*
 * Records each sound call in a bounded log and turns it into mixer work on the engine's shared
 * sound output. A second channel type here only stores a stream handle. Every call resolves the
 * output through State::Output, which prefers the engine's SoundOutput service and otherwise keeps
 * a private one. Songs and effects decode from a copy of the caller's bytes, while streams open
 * from a file and wait for StartStream. Only one song is current at a time, and failures are
 * reported through the host's messages as a 0 return.
 */
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>

#include "audio/decoder.h"
#include "audio/mixer.h"
#include "audio/sound_output.h"
#include "kestrum/engine.h"
#include "kestrum/sound.h"
#include "registry/builtin_types.h"
#include "text/convert.h"

using kestrum::SoundCall;
using kestrum::SoundVoice;
using kestrum::audio::Decoder;
using kestrum::audio::Mixer;
using kestrum::audio::SoundOutput;
using kestrum::audio::VoiceKind;

namespace {

// Record drops the oldest call to make room, so the log never holds more than 4096 calls.
constexpr std::size_t kMaxCalls = 4096;

// Formats float arguments for SoundCall::Text with %g, so 0.5 gives "0.5" and 0.00001 gives
// "1e-05"; 32 bytes hold any such output.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Both registrars run at static start-up, and each gives a factory that news a fresh channel of
// its type.
kestrum::BuiltinRegistrar g_soundType{kestrum::BuiltinType{
    kestrum::MakeChannelType(kestrum::kSoundTypeName, kestrum::kSoundChannelGuid), [] { return new Zel_SoundChannel; },
    nullptr, nullptr, {}}};

kestrum::BuiltinRegistrar g_streamType{kestrum::BuiltinType{
    kestrum::MakeChannelType(kestrum::kStreamHandleTypeName, kestrum::kStreamHandleChannelGuid),
    [] { return new Zel_StreamHandleChannel; }, nullptr, nullptr, {}}};

// Every engine gets one output; its mixer keeps time with the engine's frames.
kestrum::ServiceRegistrar g_output{[](kestrum::Engine& engine) {
  auto* out = static_cast<SoundOutput*>(engine.AddService(
      std::make_unique<SoundOutput>(),
      kestrum::MakeChannelType(kestrum::audio::kSoundOutputTypeName, kestrum::audio::kSoundOutputGuid)));
  // If AddService returns null, no hook is added. Otherwise every frame hands the engine's frame
  // time to AdvanceTo, so the mixer moves only as frames run; the first frame only sets its start.
  if (out) engine.Frames().AddFrameHook([out, &engine] { out->mixer.AdvanceTo(engine.Frames().Now()); });
}};

// Formats with two decimals for messages, so 3.14159 gives "3.14 s".
std::string Seconds(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f s", v);
  return buf;
}

SoundCall NewCall(const char* op) {
  SoundCall c;
  c.op = op;
  return c;
}

// Kind and state become their text names, and the rate and channel count come from the decoder
// info.
SoundVoice ToVoice(const kestrum::audio::VoiceStatus& s) {
  SoundVoice v;
  v.handle = s.handle;
  v.kind = kestrum::audio::ToString(s.kind);
  v.state = kestrum::audio::ToString(s.state);
  v.source = s.source;
  v.position = s.position;
  v.length = s.length;
  v.volume = s.volume;
  v.frequency = s.frequency;
  v.sampleRate = s.info.sampleRate;
  v.channels = s.info.channels;
  return v;
}

}  // namespace

// Shows a recorded call with the arguments its op records; an op not listed, such as StopPlayback,
// prints as op().
std::string SoundCall::Text() const {
  if (op == "PlayFromMemory")
    return op + "(type=" + std::to_string(number) + ", " + (flag1 ? "1" : "0") + ", " + (flag2 ? "1" : "0") +
           ", size=" + std::to_string(size) + ")";
  if (op == "PlaySoundEffect")
    return op + "(size=" + std::to_string(size) + ", " + Number(value1) + ", " + Number(value2) + ")";
  if (op == "OpenStreamFile") return op + "(" + path + ")";
  if (op == "StartStream") return op + "(" + std::to_string(number) + ")";
  if (op == "SetMasterVolume") return op + "(" + Number(value1) + ")";
  return op + "()";
}

// ---------------------------------------------------------------- Zel_SoundChannel

struct Zel_SoundChannel::State {
  std::mutex mutex;
  EngineInterface* resolvedFor = nullptr;
  SoundOutput* output = nullptr;
  std::unique_ptr<SoundOutput> own;  // for a channel that belongs to no engine
  mutable std::mutex callsMutex;
  std::deque<SoundCall> calls;

  // Re-resolves only when the host changes or nothing has been found yet. A host without the
  // service gets a private output, made once and then kept, but a found service is always used in
  // preference to it.
  SoundOutput& Output(EngineInterface* host) {
    std::lock_guard<std::mutex> lock(mutex);
    if (resolvedFor != host || (!output && !own)) {
      resolvedFor = host;
      output = host ? static_cast<SoundOutput*>(host->FindChannelByType(kestrum::audio::kSoundOutputGuid, 0))
                    : nullptr;
      if (!output && !own) own = std::make_unique<SoundOutput>();
    }
    return output ? *output : *own;
  }

  // Uses its own lock, so logging never waits on output resolution. An allocation failure loses
  // only this record.
  void Record(SoundCall call) {
    try {
      std::lock_guard<std::mutex> lock(callsMutex);
      if (calls.size() >= kMaxCalls) calls.pop_front();
      calls.push_back(std::move(call));
    } catch (const std::bad_alloc&) {
      // The record is for looking at; playing goes on without it.
    }
  }
};

Zel_SoundChannel::Zel_SoundChannel() : state_(std::make_unique<State>()) { SetChannelName(kestrum::kSoundTypeName); }

Zel_SoundChannel::~Zel_SoundChannel() = default;

Mixer& Zel_SoundChannel::Output() { return state_->Output(hostEngine).mixer; }

void Zel_SoundChannel::Reserved17() {}
void Zel_SoundChannel::Reserved18() {}
void Zel_SoundChannel::Reserved24() {}
void Zel_SoundChannel::Reserved25() {}
void Zel_SoundChannel::Reserved26() {}
void Zel_SoundChannel::Reserved29() {}
void Zel_SoundChannel::Reserved30() {}
void Zel_SoundChannel::Reserved31() {}
void Zel_SoundChannel::Reserved32() {}
void Zel_SoundChannel::Reserved33() {}
void Zel_SoundChannel::Reserved34() {}
void Zel_SoundChannel::Reserved35() {}
void Zel_SoundChannel::Reserved36() {}
void Zel_SoundChannel::Reserved37() {}
void Zel_SoundChannel::Reserved38() {}
void Zel_SoundChannel::Reserved39() {}
void Zel_SoundChannel::Reserved40() {}
void Zel_SoundChannel::Reserved41() {}
void Zel_SoundChannel::Reserved42() {}
void Zel_SoundChannel::Reserved43() {}
void Zel_SoundChannel::Reserved44() {}
void Zel_SoundChannel::Reserved45() {}
void Zel_SoundChannel::Reserved46() {}
void Zel_SoundChannel::Reserved47() {}

// Only makes sure an output exists, and returns 0 just when that allocation fails.
int Zel_SoundChannel::PrepareStream() {
  try {
    state_->Record(NewCall("PrepareStream"));
    Output();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Takes the playing voices before StopAll, since afterwards none of them is Playing, and then
// reports where each one stopped.
void Zel_SoundChannel::StopPlayback() {
  try {
    state_->Record(NewCall("StopPlayback"));
    Mixer& out = Output();
    const auto playing = out.Playing();
    out.StopAll();
    for (const auto& v : playing)
      hostEngine->InfoMessage("BASS: stopped the " + std::string(kestrum::audio::ToString(v.kind)) + " at " +
                              Seconds(v.position) + " of " + Seconds(v.length));
  } catch (const std::bad_alloc&) {
  }
}

// Frees every voice on the shared output, not only this channel's, and clears the current song so
// that no later song frees a handle that is already gone.
void Zel_SoundChannel::FreePlayback() {
  try {
    state_->Record(NewCall("FreePlayback"));
    SoundOutput& out = state_->Output(hostEngine);
    out.mixer.FreeAll();
    out.ReplaceSong(0);
  } catch (const std::bad_alloc&) {
  }
}

// The voice is added stopped, so the handle must be passed to StartStream before it is heard. A
// null path is recorded and opened as an empty path.
int Zel_SoundChannel::OpenStreamFile(const char* path) {
  try {
    SoundCall call = NewCall("OpenStreamFile");
    call.path = path ? path : "";
    state_->Record(call);
    const std::string native = text::AnsiToUtf8(call.path);
    std::string why;
    auto decoder = Decoder::OpenFile(native, &why);
    if (!decoder) {
      hostEngine->ErrorMessage("BASS: cannot open the stream \"" + native + "\": " + why);
      return 0;
    }
    return Output().Add(std::move(decoder), VoiceKind::Stream, native);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("BASS: out of memory opening a stream");
    return 0;
  }
}

// Any handle the mixer knows is accepted, including songs and effects, and one that played to its
// end starts over.
int Zel_SoundChannel::StartStream(int handle) {
  try {
    SoundCall call = NewCall("StartStream");
    call.number = handle;
    state_->Record(call);
    if (Output().Play(handle)) return 1;
    hostEngine->ErrorMessage("BASS: no stream has the handle " + std::to_string(handle));
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Only noPlayback and lengthOnly together skip playing and just return the song's length in
// seconds; either flag alone still plays the song.
float Zel_SoundChannel::PlayFromMemory(const void* data, int type, bool noPlayback, bool lengthOnly, DWORD size) {
  try {
    SoundCall call = NewCall("PlayFromMemory");
    call.data = data;
    call.size = size;
    call.number = type;
    call.flag1 = noPlayback;
    call.flag2 = lengthOnly;
    state_->Record(call);
    if (!data || size == 0) {
      hostEngine->ErrorMessage("BASS: no song bytes to play");
      return 0.0f;
    }
    std::string why;
    if (noPlayback && lengthOnly) {
      kestrum::audio::SoundInfo info;
      if (!kestrum::audio::ProbeMemory(data, size, &info, &why)) {
        hostEngine->ErrorMessage("BASS: the song cannot be decoded: " + why);
        return 0.0f;
      }
      return static_cast<float>(info.Seconds());
    }
    // The song keeps its own copy: the caller's bytes may change while it plays.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + size);
    auto decoder = Decoder::OpenMemory(std::move(copy), &why);
    if (!decoder) {
      hostEngine->ErrorMessage("BASS: the song cannot be decoded: " + why);
      return 0.0f;
    }
    const double length = decoder->Info().Seconds();
    SoundOutput& out = state_->Output(hostEngine);
    // The new song starts at once at full volume. The one it replaces is freed only after the new
    // one is in place, so a failed decode leaves the old song playing.
    const int handle = out.mixer.Add(std::move(decoder), VoiceKind::Song, "memory", 1.0f, 1.0f, true);
    const int old = out.ReplaceSong(handle);
    if (old != 0) out.mixer.Free(old);
    hostEngine->InfoMessage("BASS: playing a song of " + Seconds(length) + " from memory");
    return static_cast<float>(length);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("BASS: out of memory playing a song");
    return 0.0f;
  }
}

// Add clamps the volume. The handle is not returned, so an effect ends on its own or through
// StopPlayback or FreePlayback.
int Zel_SoundChannel::PlaySoundEffect(const void* data, DWORD size, float volume, float frequency) {
  try {
    SoundCall call = NewCall("PlaySoundEffect");
    call.data = data;
    call.size = size;
    call.value1 = volume;
    call.value2 = frequency;
    state_->Record(call);
    if (!data || size == 0) {
      hostEngine->ErrorMessage("BASS: no effect bytes to play");
      return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + size);
    std::string why;
    auto decoder = Decoder::OpenMemory(std::move(copy), &why);
    if (!decoder) {
      hostEngine->ErrorMessage("BASS: the effect cannot be decoded: " + why);
      return 0;
    }
    return Output().Add(std::move(decoder), VoiceKind::Effect, "memory", volume, frequency, true) != 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("BASS: out of memory playing an effect");
    return 0;
  }
}

// NaN leaves the master volume unchanged, and any other value is clamped to 0..1.
void Zel_SoundChannel::SetMasterVolume(float volume) {
  try {
    SoundCall call = NewCall("SetMasterVolume");
    call.value1 = volume;
    state_->Record(call);
    Output().SetMasterVolume(volume);
  } catch (const std::bad_alloc&) {
  }
}

std::vector<SoundVoice> Zel_SoundChannel::Voices() {
  std::vector<SoundVoice> out;
  for (const auto& s : Output().Voices()) out.push_back(ToVoice(s));
  return out;
}

std::vector<SoundVoice> Zel_SoundChannel::Playing() {
  std::vector<SoundVoice> out;
  for (const auto& s : Output().Playing()) out.push_back(ToVoice(s));
  return out;
}

int Zel_SoundChannel::CurrentSong() { return state_->Output(hostEngine).CurrentSong(); }
float Zel_SoundChannel::MasterVolume() { return Output().MasterVolume(); }
std::int64_t Zel_SoundChannel::FramesMixed() { return Output().FramesMixed(); }
float Zel_SoundChannel::TakePeak() { return Output().TakePeak(); }

// Copies the log under its lock, so callers can read the copy while other threads keep recording.
std::vector<SoundCall> Zel_SoundChannel::Calls() const {
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  return std::vector<SoundCall>(state_->calls.begin(), state_->calls.end());
}

std::vector<std::string> Zel_SoundChannel::CallTexts() const {
  std::vector<std::string> out;
  for (const SoundCall& c : Calls()) out.push_back(c.Text());
  return out;
}

void Zel_SoundChannel::ClearCalls() {
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  state_->calls.clear();
}

// ---------------------------------------------------------------- Zel_StreamHandleChannel

Zel_StreamHandleChannel::Zel_StreamHandleChannel() { SetChannelName(kestrum::kStreamHandleTypeName); }
Zel_StreamHandleChannel::Zel_StreamHandleChannel(const Zel_StreamHandleChannel& other)
    : Vyr_Channel(other), handle_(other.handle_) {}
Zel_StreamHandleChannel& Zel_StreamHandleChannel::operator=(const Zel_StreamHandleChannel& other) {
  Vyr_Channel::operator=(other);
  handle_ = other.handle_;
  return *this;
}
Zel_StreamHandleChannel::~Zel_StreamHandleChannel() = default;

int Zel_StreamHandleChannel::GetStreamHandle() { return handle_; }

// Stores any value without checking it against the mixer, and always returns 1.
int Zel_StreamHandleChannel::SetStreamHandle(int handle) {
  handle_ = handle;
  return 1;
}
