// MediaSpectrum: meters the song playing in the movie core, records the sum
// of its band levels while it plays and resamples the recording to 25
// samples per second once the song is gone.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrum/channel.h"

struct KMovieRecord;  // the held movie (kmovie/movie.h)

class KESTRUM_PLUGIN_API Zel_MediaSpectrum : public Vyr_Channel {
 public:
  Zel_MediaSpectrum();
  Zel_MediaSpectrum(const Zel_MediaSpectrum& other);
  Zel_MediaSpectrum& operator=(const Zel_MediaSpectrum& other);
  ~Zel_MediaSpectrum() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  virtual void InitMe();
  virtual EngineInterface* GetEngine();

  struct IntensityPoint {
    float level;        // the sum of the band levels of one run
    std::int32_t time;  // movie time of that run
  };

 private:
  void Run();
  void Measure(std::int32_t mode, KMovieRecord* movie, Vyr_Channel* const* children);
  void Resample(Vyr_Channel* const* children);
  void ReleaseSeries();
  // A levels record of its own for a copy, made for the counts it holds.
  void CopyLevelsRecordShape(const Zel_MediaSpectrum& other);

  std::int32_t timeScale_ = 0;
  bool initialized_ = false;
  std::int32_t bandCount_ = 0;
  std::int32_t channelCount_ = 0;
  unsigned char* levels_ = nullptr;
  std::int32_t movieTime_ = 0;
  std::int32_t duration_ = 0;
  std::vector<IntensityPoint> series_;
};
