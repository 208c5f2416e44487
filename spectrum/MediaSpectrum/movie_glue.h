// Reaches the movie library, which is loaded on first use and kept loaded.
//
// The library file is named by the environment variable
// KESTRUM_MOVIE_LIBRARY when it is set, otherwise it is libkmovie.so in the
// folder that holds the engine library (libkestrum.so).
#pragma once

#include "kestrum/channel.h"
#include "kmovie/movie.h"

namespace spectrum {

struct MovieLibrary {
  MovieTimeScaleFn timeScale;
  MovieDurationFn duration;
  MovieCurrentTimeFn currentTime;
  MovieAudioFrequencyLevelsFn frequencyLevels;
};

// The library, or null after logging why it cannot be loaded; a failed load
// is tried again on the next call.
const MovieLibrary* GetMovieLibrary(EngineInterface* host);

}  // namespace spectrum
