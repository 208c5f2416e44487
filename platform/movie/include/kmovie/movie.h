// The movie library: a held song and the questions a level meter asks it.
//
// A holder (the engine's movie core) makes the movie record with
// KMovieOpen and keeps it while the song plays; a meter loads libkmovie.so
// at run time and asks it through the four Movie* functions below.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#define KMOVIE_API __attribute__((visibility("default")))

struct KMovieRecord;
using Movie = KMovieRecord*;

// The holder's clock, in seconds.
using KMovieClock = double (*)(void* context);

struct KMovieRecord {
  std::uint32_t magic;      // kMovieMagic while the record is alive
  std::int32_t timeScale;   // units of movie time per second: the sample rate
  std::int32_t duration;    // in time-scale units: the frame count
  std::int32_t channels;    // of the file
  char* path;               // UTF-8, owned by the record
  KMovieClock clock;        // the song plays on this clock from startSeconds
  void* clockContext;
  double startSeconds;
  void* decoder;            // the library's decoding state, or null
  void (*releaseDecoder)(void* decoder);
};

constexpr std::uint32_t kMovieMagic = 0x4B4D4F56;  // "KMOV"

// The meter selector of the mono mix ("momx").
constexpr std::uint32_t kMeterMonoMix = 0x6D6F6D78;

// Result codes of MovieAudioFrequencyLevels.
constexpr std::int16_t kMovieNoErr = 0;
constexpr std::int16_t kMovieErrBadMovie = -1;    // null or closed movie
constexpr std::int16_t kMovieErrBadMeter = -2;    // unknown selector or channel count
constexpr std::int16_t kMovieErrBadLevels = -3;   // null record or bad band count
constexpr std::int16_t kMovieErrDecode = -4;      // the song cannot be read
constexpr std::int16_t kMovieErrNoMemory = -5;

// The levels record: channel count, band count, then channels x bands floats,
// with no padding (the meter allocates 8 + 4 x channels x bands bytes).
constexpr std::size_t kLevelsHeaderBytes = 8;
constexpr std::uint32_t kMaxLevelBands = 256;

inline std::uint32_t LevelsChannelCount(const void* record) {
  std::uint32_t v;
  std::memcpy(&v, record, 4);
  return v;
}
inline std::uint32_t LevelsBandCount(const void* record) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + 4, 4);
  return v;
}
inline void SetLevelsCounts(void* record, std::uint32_t channels, std::uint32_t bands) {
  std::memcpy(record, &channels, 4);
  std::memcpy(static_cast<unsigned char*>(record) + 4, &bands, 4);
}
inline float LevelAt(const void* record, std::size_t i) {
  float v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + kLevelsHeaderBytes + 4 * i, 4);
  return v;
}
inline void SetLevelAt(void* record, std::size_t i, float v) {
  std::memcpy(static_cast<unsigned char*>(record) + kLevelsHeaderBytes + 4 * i, &v, 4);
}

// The play position: movie time since the song started on its clock, 0 to
// the duration.
inline std::int32_t KMoviePosition(const KMovieRecord& movie) {
  if (movie.clock == nullptr || movie.timeScale <= 0 || movie.duration <= 0) return 0;
  const double units = (movie.clock(movie.clockContext) - movie.startSeconds) * movie.timeScale;
  if (!(units > 0.0)) return 0;
  if (units >= static_cast<double>(movie.duration)) return movie.duration;
  return static_cast<std::int32_t>(units);
}

// ---- the holder's side (static library kmovie_holder)

// Opens a song (WAV, FLAC, Ogg Vorbis, ...) at a UTF-8 path; it starts playing
// at the clock's current time. Null when the file cannot be opened as audio or
// is too long for 32-bit movie time; *error then says why.
KMovieRecord* KMovieOpen(const char* utf8Path, KMovieClock clock, void* clockContext,
                         std::string* error);
// Releases the record and the library's decoding state.
void KMovieClose(KMovieRecord* movie);

// ---- the library's side (libkmovie.so, loaded by name at run time)

extern "C" {
using MovieTimeScaleFn = std::int32_t (*)(Movie);
using MovieDurationFn = std::int32_t (*)(Movie);
using MovieCurrentTimeFn = std::int32_t (*)(Movie, void* timeRecord);
using MovieAudioFrequencyLevelsFn = std::int16_t (*)(Movie, std::uint32_t meter, void* levels);

// Units of movie time per second; 0 for a bad movie.
KMOVIE_API std::int32_t MovieTimeScale(Movie movie);
// In time-scale units; 0 for a bad movie.
KMOVIE_API std::int32_t MovieDuration(Movie movie);
// The play position in time-scale units, 0 to the duration; timeRecord is not
// used and may be null.
KMOVIE_API std::int32_t MovieCurrentTime(Movie movie, void* timeRecord);
// The levels, 0 to 1, of the mix the selector names, in logarithmically spaced
// bands, at the current play position; the record's counts say how many.
KMOVIE_API std::int16_t MovieAudioFrequencyLevels(Movie movie, std::uint32_t meter, void* levels);
}

// The file name a meter loads.
constexpr const char* kMovieLibraryName = "libkmovie.so";
