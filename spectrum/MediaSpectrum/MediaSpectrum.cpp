/*
 * Meters the song held by the movie core child and turns it into value outputs. Each engine call
 * goes CallChannel, then Run, which rounds the Mode link's value to pick the work. Mode 1 restarts
 * through InitMe and writes 2 back. Modes below 3 fetch band levels through Measure, mode 0 also
 * shows them, and mode 2 appends their sum with the movie time to series_. Mode 3, entered once
 * mode 2 finds no movie, resamples series_ through Resample and frees it. InitMe owns the levels
 * record and pre-fills series_ with zero entries at time 0; copies share the series but get a
 * levels record of their own.
 */
#include "MediaSpectrum.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kestrum/crt.h"
#include "kestrum/movie_core.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "kmovie/movie.h"
#include "movie_glue.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("F474FC75-E281-4FDE-992A-90DC88802B2F");
constexpr const char* kTypeName = "MediaSpectrum";

// The enumerator order is the child index GetChild uses, so it must match the order of kLinks.
enum Link {
  kMovieCore, kMode, kFftIndex, kFftValues, kSampleArraySize, kSampleArrayIndex, kSampleArray,
  kMaxIntensity, kMaxIntensityId, kNormalizeMode, kModOut, kModIn, kLinkCount
};
// This is 10: Run stops unless children 0 to 9 are all linked, so Mod Out and Mod In are the only
// optional links.
constexpr int kRequiredLinks = kNormalizeMode + 1;

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kMovieCoreTypeName, kestrum::kMovieCoreGuid, "QuickTime_Core"},
    kestrum::ValueLink("Mode"),
    kestrum::ValueLink("FFT Index"),
    kestrum::ValueLink("FFT Values"),
    kestrum::ValueLink("Sample Array size"),
    kestrum::ValueLink("Sample Array index"),
    kestrum::ValueLink("Sample Array"),
    kestrum::ValueLink("Max Intensity"),
    kestrum::ValueLink("Max Intensity sampleid"),
    kestrum::ValueLink("FFT Normalize Mode (0-4)"),
    kestrum::ValueLink("Mod Out"),
    kestrum::ValueLink("Mod In"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Plain};

// Bands below kFirstBand are skipped in Measure, so of 15 bands, bands 3 to 14 are shown and
// summed, as FFT Index 0 to 11.
constexpr std::int32_t kBands = 15;
constexpr std::int32_t kChannels = 1;
constexpr std::int32_t kFirstBand = 3;
// The series gets this many zero entries per whole second of duration, and Resample emits
// kSamplesPerSecond samples per whole second.
constexpr std::int64_t kZeroEntriesPerSecond = 35;
constexpr std::int64_t kSamplesPerSecond = 25;
// 35 entries a second for a day of song; a longer movie time is not a song.
constexpr std::int64_t kMaxSeriesEntries = kZeroEntriesPerSecond * 24 * 3600;

using kestrum::AsFloat;

unsigned char* NewLevelsRecord(std::int32_t channels, std::int32_t bands) {
  // The record is the header plus 4 bytes per level: 1 channel by 15 bands gives 60 bytes. On
  // failure it is null, which Measure reports instead of writing.
  auto* record = new (std::nothrow) unsigned char[kLevelsHeaderBytes + 4 * static_cast<std::size_t>(bands) * channels];
  if (record != nullptr) SetLevelsCounts(record, static_cast<std::uint32_t>(channels), static_cast<std::uint32_t>(bands));
  return record;
}

}  // namespace

KESTRUM_PLUGIN(Zel_MediaSpectrum, kIdentity, kLinks, kLinkCount)

Zel_MediaSpectrum::Zel_MediaSpectrum() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  initialized_ = false;
  levels_ = nullptr;
}

Zel_MediaSpectrum::Zel_MediaSpectrum(const Zel_MediaSpectrum& other)
    : Vyr_Channel(other),
      timeScale_(other.timeScale_),
      initialized_(other.initialized_),
      bandCount_(other.bandCount_),
      channelCount_(other.channelCount_),
      duration_(other.duration_),
      series_(other.series_) {
  // Only the shape is copied, not the levels, since the library rewrites them on each fetch;
  // levels_ starts null here, so the delete is harmless.
  CopyLevelsRecordShape(other);
}

Zel_MediaSpectrum& Zel_MediaSpectrum::operator=(const Zel_MediaSpectrum& other) {
  if (this == &other) return *this;
  // The series is copied before any member changes, so a bad_alloc here leaves this object as it
  // was; the swap below cannot throw.
  std::vector<IntensityPoint> series = other.series_;
  Vyr_Channel::operator=(other);
  timeScale_ = other.timeScale_;
  initialized_ = other.initialized_;
  bandCount_ = other.bandCount_;
  channelCount_ = other.channelCount_;
  duration_ = other.duration_;
  series_.swap(series);
  CopyLevelsRecordShape(other);
  return *this;
}

void Zel_MediaSpectrum::CopyLevelsRecordShape(const Zel_MediaSpectrum& other) {
  delete[] levels_;
  levels_ = other.levels_ != nullptr ? NewLevelsRecord(other.channelCount_, other.bandCount_) : nullptr;
}

Zel_MediaSpectrum::~Zel_MediaSpectrum() { delete[] levels_; }

void Zel_MediaSpectrum::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kestrum::kMovieCoreGuid, list);
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

EngineInterface* Zel_MediaSpectrum::GetEngine() { return hostEngine; }

void Zel_MediaSpectrum::ReleaseSeries() {
  series_.clear();
  series_.shrink_to_fit();
}

void Zel_MediaSpectrum::InitMe() {
  // Each early return leaves initialized_ false, so Run calls InitMe again on every call until a
  // movie and the library are present.
  auto* core = static_cast<Zel_MovieCoreChannel*>(GetChild(kMovieCore));
  if (core == nullptr) return;
  Movie* clip = core->GetClipHandle();
  if (clip == nullptr) return;
  // Without the library the movie cannot be read: try again next run.
  const spectrum::MovieLibrary* movies = spectrum::GetMovieLibrary(hostEngine);
  if (movies == nullptr) return;

  channelCount_ = kChannels;
  bandCount_ = kBands;
  delete[] levels_;
  levels_ = NewLevelsRecord(channelCount_, bandCount_);
  initialized_ = true;
  movieTime_ = 0;
  timeScale_ = movies->timeScale(*clip);
  duration_ = movies->duration(*clip);

  ReleaseSeries();
  // A time scale of 0 or less, or a negative duration, leaves the series empty.
  if (timeScale_ <= 0 || duration_ < 0) return;
  // Only whole seconds count: a duration of 2340 at scale 600 is 3 s, giving 105 entries, all at
  // time 0.
  const std::int64_t zeros = static_cast<std::int64_t>(duration_ / timeScale_) * kZeroEntriesPerSecond;
  if (zeros > kMaxSeriesEntries) {
    hostEngine->ErrorMessage("MediaSpectrum: the movie is too long to record");
    return;
  }
  try {
    series_.assign(static_cast<std::size_t>(zeros), IntensityPoint{0.0f, 0});
  } catch (const std::bad_alloc&) {
    // Clearing the flag makes the next Run retry InitMe.
    initialized_ = false;
    hostEngine->ErrorMessage("MediaSpectrum: out of memory; the recording was not started");
  }
}

void Zel_MediaSpectrum::CallChannel() {
  try {
    // bad_alloc can come from the push_back in Measure and length_error from the vector's growth;
    // both end the run without rethrowing.
    Run();
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("MediaSpectrum: out of memory; the run was abandoned");
  } catch (const std::length_error&) {
    hostEngine->ErrorMessage("MediaSpectrum: the recording is full; the run was abandoned");
  }
}

void Zel_MediaSpectrum::Run() {
  Vyr_Channel* c[kLinkCount];
  for (int i = 0; i < kLinkCount; ++i) c[i] = GetChild(i);

  std::int32_t mode = 0;
  // The value is rounded by adding 0.5 and truncating: 2.5 gives 3, -0.7 gives 0, and -1.5 gives
  // -1.
  if (c[kMode] != nullptr) mode = kestrum::TruncToInt32(static_cast<double>(AsFloat(c[kMode])->GetFloat()) + 0.5);
  // Mode 1 forces InitMe and writes 2 so later runs record; this run keeps the local mode 1, so it
  // measures without showing or recording.
  if (mode == 1) {
    initialized_ = false;
    AsFloat(c[kMode])->SetFloat(2.0f);
  }
  if (!initialized_) InitMe();
  if (!initialized_) return;
  for (int i = 0; i < kRequiredLinks; ++i)
    if (c[i] == nullptr) return;

  auto* core = static_cast<Zel_MovieCoreChannel*>(c[kMovieCore]);
  // In mode 2 a missing movie means the song is over: writing 3 stops further recording, and the
  // resample happens in this same run.
  if (mode == 2 && core->GetClipHandle() == nullptr) {
    mode = 3;
    AsFloat(c[kMode])->SetFloat(3.0f);
  }
  if (mode < 3) {
    if (Movie* clip = core->GetClipHandle()) Measure(mode, *clip, c);
  }
  if (mode == 3) Resample(c);
}

void Zel_MediaSpectrum::Measure(std::int32_t mode, Movie movie, Vyr_Channel* const* c) {
  const spectrum::MovieLibrary* movies = spectrum::GetMovieLibrary(hostEngine);
  if (movies == nullptr) return;

  const std::int32_t t = movies->currentTime(movie, nullptr);
  movieTime_ = t;
  // A movie time of 0 or less skips the fetch, so such runs record nothing.
  if (t <= 0) return;
  if (levels_ == nullptr) {
    hostEngine->ErrorMessage("QT: fft doesn't exist");
    return;
  }
  if (movies->frequencyLevels(movie, kMeterMonoMix, levels_) != 0) {
    hostEngine->ErrorMessage("QT: failed to fetch fft");
    return;
  }

  // The record holds room for the bands it was made for, whatever count the
  // library leaves in it.
  std::uint32_t bands = LevelsBandCount(levels_);
  const auto room = static_cast<std::uint32_t>(bandCount_) * static_cast<std::uint32_t>(channelCount_);
  if (bands > room) bands = room;

  Zel_FloatChannel* normalize = AsFloat(c[kNormalizeMode]);
  Zel_FloatChannel* modOut = AsFloat(c[kModOut]);
  Zel_FloatChannel* modIn = AsFloat(c[kModIn]);
  float sum = 0.0f;
  for (std::uint32_t b = kFirstBand; b < bands; ++b) {
    double x = LevelAt(levels_, b);
    // Each comparison reads the link again and tests exact equality, so a value such as 1.5 or 5
    // leaves the level unchanged.
    if (normalize->GetFloat() == 0.0f) {
    } else if (normalize->GetFloat() == 1.0f) {
      x = std::sqrt(x);
    } else if (normalize->GetFloat() == 2.0f) {
      x = x * x;
    } else if (normalize->GetFloat() == 3.0f) {
      x = x * x * x;
    } else if (normalize->GetFloat() == 4.0f) {
      // This maps a level of 0 to 0.
      x = std::log(std::sqrt(x) * 0.0021 + 2.1) - std::log(2.1);
    }
    float level = static_cast<float>(x);
    SetLevelAt(levels_, b, level);
    // The level is sent out through Mod Out and replaced by what Mod In returns. The replacement
    // is what gets stored, shown and summed.
    if (modOut != nullptr && modIn != nullptr) {
      modOut->SetFloat(level);
      level = modIn->GetFloat();
      SetLevelAt(levels_, b, level);
    }
    if (mode == 0) {
      AsFloat(c[kFftIndex])->SetFloat(static_cast<float>(b - kFirstBand));
      AsFloat(c[kFftValues])->SetFloat(level);
    }
    sum = sum + level;
  }
  // Entries are appended in run order, and Resample only scans forward from the last bracket it
  // found.
  if (mode == 2) series_.push_back(IntensityPoint{sum, t});
}

void Zel_MediaSpectrum::Resample(Vyr_Channel* const* c) {
  std::int64_t n = 0;
  float step = 0.0f;
  if (timeScale_ > 0 && duration_ >= 0) {
    // Step is the movie time per sample: a scale of 600 gives 24, so the targets are 0, 24, 48 and
    // so on.
    step = static_cast<float>(timeScale_) / static_cast<float>(kSamplesPerSecond);
    n = static_cast<std::int64_t>(duration_ / timeScale_) * kSamplesPerSecond;
  }
  float position = 0.0f;
  std::int32_t target = 0;
  float k = 0.0f;
  float maximum = 0.0f;
  std::size_t start = 0;

  Zel_FloatChannel* index = AsFloat(c[kSampleArrayIndex]);
  Zel_FloatChannel* sample = AsFloat(c[kSampleArray]);
  const std::size_t size = series_.size();
  if (size != 0) {
    for (std::int64_t i = 0; i < n; ++i) {
      std::size_t j = start;
      while (j < size && series_[j].time < target) ++j;
      if (j >= size) break;  // the recording ended before this target
      const IntensityPoint& a = series_[j];
      // When j is 0, a and b are the same entry, so dA plus dB is 0 and the value is 0.
      const std::size_t before = j > 0 ? j - 1 : 0;
      const IntensityPoint& b = series_[before];
      start = before;

      const std::int64_t dA = static_cast<std::int64_t>(a.time) - target;
      const std::int64_t dB = static_cast<std::int64_t>(target) - b.time;
      // This is linear interpolation. For a target of 24 between level 2 at time 12 and level 4 at
      // time 36, dA and dB are both 12, so 12·4 + 12·2 = 72, and 72 divided by 24 gives 3.
      const float weighted = static_cast<float>(static_cast<double>(dB) * a.level + static_cast<double>(dA) * b.level);
      const std::int64_t total = dA + dB;
      // The quotient of the exact total, rounded once.
      const float value =
          total >= 1 ? static_cast<float>(static_cast<double>(weighted) / static_cast<double>(total)) : 0.0f;

      index->SetFloat(k);
      sample->SetFloat(value);
      // With a strict comparison the first maximum wins, and nothing is written unless some sample
      // is positive.
      if (value > maximum) {
        maximum = value;
        AsFloat(c[kMaxIntensity])->SetFloat(value);
        AsFloat(c[kMaxIntensityId])->SetFloat(k);
      }
      k = k + 1.0f;
      // The sum is taken in double before truncating, so each target comes from the position that
      // was accumulated.
      const double s = static_cast<double>(position) + static_cast<double>(step);
      position = static_cast<float>(s);
      target = kestrum::TruncToInt32(s);
    }
  }
  // The series is freed after one resample, so later mode 3 runs find it empty and write nothing.
  ReleaseSeries();
}
