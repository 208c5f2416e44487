// The movie core channel ("QuickTime_Core"): holds at most one movie, a song
// that plays on the engine's clock from the moment it is opened.
#pragma once

#include <string>

#include "kestrum/channel.h"

// The held movie, as the movie library (kmovie/movie.h) knows it.
struct KMovieRecord;
using Movie = KMovieRecord*;

namespace kestrum {
constexpr GUID kMovieCoreGuid = MakeGuid("E446DE3A-5499-4B48-9E28-7403FB999422");
constexpr const char* kMovieCoreTypeName = "QuickTime_Core";
}  // namespace kestrum

// Its own links, both optional outputs written on each run:
//   0 "OUT: song over?"  1 once the held movie has played to its end; it stays
//                        1 after the movie is flushed, until the next open
//   1 "OUT: song length" the held (or last held) movie's length in seconds
// A copy holds no movie.
class KESTRUM_API Zel_MovieCoreChannel : public Vyr_Channel {
 public:
  Zel_MovieCoreChannel();
  Zel_MovieCoreChannel(const Zel_MovieCoreChannel& other);
  Zel_MovieCoreChannel& operator=(const Zel_MovieCoreChannel& other);
  ~Zel_MovieCoreChannel() override;

  void CallChannel() override;

  virtual void Reserved17();
  virtual void Reserved18();
  // The held movie, or null when none is held.
  virtual Movie* GetClipHandle();
  virtual void Reserved20();
  // Opens a song file (WAV, FLAC, Ogg Vorbis, ...) named by a UTF-8 path; it
  // plays from the engine's current time. Opening the path of the movie
  // already held keeps it playing; another path replaces it. A failed open
  // keeps what was held. True on success.
  virtual bool OpenClip(const char* path);
  // Drops the held movie; false when none was held.
  virtual bool CloseClip();

 private:
  void Release();

  Movie movie_ = nullptr;
  std::string path_;
  bool over_ = false;
  float lengthSeconds_ = 0.0f;
};
