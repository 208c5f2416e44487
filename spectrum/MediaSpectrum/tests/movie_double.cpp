/*
 * Implements the movie library's four C entry points for tests, answering from a script set by
 * Script instead of from a real song. All state sits in file-level globals behind one mutex: the
 * scripted time scale, duration and steps, the cursor g_next, the step g_current picked by the
 * latest current-time query, and the Seen counters that Observed copies out. A level query always
 * answers whichever step the latest current-time query picked, so tests must query time before
 * levels.
 */
#include "movie_double.h"

#include <mutex>

namespace movie_double {
namespace {

std::mutex g_mutex;
std::int32_t g_timeScale = 600;
std::int32_t g_duration = 0;
std::vector<Step> g_steps;
std::size_t g_next = 0;
const Step* g_current = nullptr;
Seen g_seen;

}  // namespace

// Resets the cursor, the current step and every counter, so each script starts unobserved.
void Script(std::int32_t timeScale, std::int32_t duration, std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_timeScale = timeScale;
  g_duration = duration;
  g_steps = std::move(steps);
  g_next = 0;
  g_current = nullptr;
  g_seen = Seen{};
}

Seen Observed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_seen;
}

}  // namespace movie_double

using namespace movie_double;

extern "C" {

KMOVIE_API std::int32_t MovieTimeScale(Movie) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_seen.timeScaleQueries;
  return g_timeScale;
}

KMOVIE_API std::int32_t MovieDuration(Movie) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_duration;
}

KMOVIE_API std::int32_t MovieCurrentTime(Movie movie, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_seen.timeQueries;
  g_seen.lastMovie = movie;
  if (g_steps.empty()) return 0;
  // With three steps, queries one to three pick steps 0, 1 and 2, and every later query keeps
  // picking step 2 because g_next stops at the size.
  g_current = &g_steps[g_next < g_steps.size() ? g_next : g_steps.size() - 1];
  if (g_next < g_steps.size()) ++g_next;
  return g_current->time;
}

KMOVIE_API std::int16_t MovieAudioFrequencyLevels(Movie movie, std::uint32_t meter, void* levels) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_seen.levelQueries;
  g_seen.lastMovie = movie;
  g_seen.lastMeter = meter;
  g_seen.lastChannels = LevelsChannelCount(levels);
  g_seen.lastBands = LevelsBandCount(levels);
  // Before any current-time query no step is current, so the level query fails.
  if (g_current == nullptr) return kMovieErrBadMovie;
  if (g_current->result != 0) return g_current->result;
  const std::size_t room = static_cast<std::size_t>(g_seen.lastChannels) * g_seen.lastBands;
  // Every slot of channels times bands is written; slots past the script's levels are zeroed.
  for (std::size_t b = 0; b < room; ++b) SetLevelAt(levels, b, b < g_current->levels.size() ? g_current->levels[b] : 0.0f);
  if (g_current->bandsReported != 0) SetLevelsCounts(levels, g_seen.lastChannels, g_current->bandsReported);
  return kMovieNoErr;
}

}  // extern "C"
