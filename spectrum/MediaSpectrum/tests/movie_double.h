// A stand-in movie library for tests: answers from a script instead of a song.
#pragma once

#include <cstdint>
#include <vector>

#include "kmovie/movie.h"

namespace movie_double {

struct Step {
  std::int32_t time;             // what the current-time query answers
  std::vector<float> levels;     // what the level query writes, band by band
  std::int16_t result = 0;       // what the level query returns
  std::uint32_t bandsReported = 0;  // a band count the level query writes back, when not 0
};

struct Seen {
  int timeScaleQueries = 0;
  int timeQueries = 0;
  int levelQueries = 0;
  std::uint32_t lastMeter = 0;
  std::uint32_t lastChannels = 0;
  std::uint32_t lastBands = 0;
  Movie lastMovie = nullptr;
};

// Time scale and duration, and the steps: each current-time query moves to
// the next step (the last one repeats); a level query answers the current one.
KMOVIE_API void Script(std::int32_t timeScale, std::int32_t duration, std::vector<Step> steps);
KMOVIE_API Seen Observed();

}  // namespace movie_double
