/*
 * Implements a channel that holds one open song and reports on two float links whether it has
 * played to its end and how long it is in seconds. OpenClip opens a file with the host engine's
 * clock as its time source. CallChannel compares the song's position with its duration and pushes
 * both values to the linked float channels. Release is reached from CloseClip, the destructor and
 * assignment; it closes the song and forgets its path.
 */
#include "kestrum/movie_core.h"

#include <cstring>
#include <new>
#include <string>

#include "kestrum/host.h"
#include "kestrum/value_channels.h"
#include "kmovie/movie.h"
#include "registry/builtin_types.h"

namespace {

kestrum::BuiltinRegistrar g_movieCoreType{kestrum::BuiltinType{
    kestrum::MakeChannelType(kestrum::kMovieCoreTypeName, kestrum::kMovieCoreGuid), [] { return new Zel_MovieCoreChannel; },
    nullptr, nullptr, {}}};

// Each value is both an index into kLinkNames and the child slot that GetChild reads.
enum Link { kSongOver, kSongLength, kLinkCount };
constexpr const char* kLinkNames[kLinkCount] = {"OUT: song over?", "OUT: song length"};

// The song plays on the clock of the engine that holds the channel, so a run
// of frames plays it the same way every time.
double EngineClock(void* channel) { return kestrum::ClockOf(static_cast<Zel_MovieCoreChannel*>(channel)->hostEngine); }

}  // namespace

Zel_MovieCoreChannel::Zel_MovieCoreChannel() {
  SetChannelName(kestrum::kMovieCoreTypeName);
  ChildCreation link;
  SetChildCreationCount(0);
  for (int i = 0; i < kLinkCount; ++i) {
    std::strcpy(link.acceptedType.typeName, kestrum::kFloatTypeName);
    link.acceptedType.typeGuid = kestrum::kFloatChannelGuid;
    link.linkIndex = i;
    link.flag2 = 0;
    std::strcpy(link.displayName, kLinkNames[i]);
    SetChildCreateType(link, i);
  }
}

// Only the base channel is copied and the song handle is not, so two channels never close one
// song.
Zel_MovieCoreChannel::Zel_MovieCoreChannel(const Zel_MovieCoreChannel& other) : Vyr_Channel(other) {}

Zel_MovieCoreChannel& Zel_MovieCoreChannel::operator=(const Zel_MovieCoreChannel& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    Release();
    over_ = false;
    lengthSeconds_ = 0.0f;
  }
  return *this;
}

Zel_MovieCoreChannel::~Zel_MovieCoreChannel() { Release(); }

void Zel_MovieCoreChannel::Release() {
  KMovieClose(movie_);
  movie_ = nullptr;
  path_.clear();
}

void Zel_MovieCoreChannel::CallChannel() {
  // over_ stays set until OpenClip opens a song or assignment resets it, and CloseClip leaves it
  // set.
  if (movie_ != nullptr && KMoviePosition(*movie_) >= movie_->duration) over_ = true;
  try {
    if (auto* c = static_cast<Zel_FloatChannel*>(GetChild(kSongOver))) c->SetFloat(over_ ? 1.0f : 0.0f);
    if (auto* c = static_cast<Zel_FloatChannel*>(GetChild(kSongLength))) c->SetFloat(lengthSeconds_);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("QuickTime_Core: out of memory writing its outputs");
  }
}

void Zel_MovieCoreChannel::Reserved17() {}
void Zel_MovieCoreChannel::Reserved18() {}
void Zel_MovieCoreChannel::Reserved20() {}

// Returns the address of the member, so it follows later reopening; it is null while nothing is
// open.
Movie* Zel_MovieCoreChannel::GetClipHandle() { return movie_ != nullptr ? &movie_ : nullptr; }

bool Zel_MovieCoreChannel::OpenClip(const char* path) {
  try {
    if (path == nullptr) path = "";
    if (movie_ != nullptr && path_ == path) return true;
    std::string error;
    Movie opened = KMovieOpen(path, &EngineClock, this, &error);
    if (opened == nullptr) {
      hostEngine->ErrorMessage(std::string("QuickTime_Core: cannot open \"") + path + "\": " + error);
      return false;
    }
    // The new song opens before the old one is released, so a failed open keeps the current song.
    // kept copies path first because path may point into path_, which Release clears.
    std::string kept(path);
    Release();
    movie_ = opened;
    path_ = std::move(kept);
    over_ = false;
    // Duration over time scale: 264600 at 44100 gives 6 seconds.
    lengthSeconds_ = static_cast<float>(static_cast<double>(movie_->duration) / movie_->timeScale);
    return true;
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("QuickTime_Core: out of memory opening a song");
    return false;
  }
}

bool Zel_MovieCoreChannel::CloseClip() {
  if (movie_ == nullptr) return false;
  Release();
  return true;
}
