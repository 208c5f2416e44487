// Frequency levels of a window of mono samples, in logarithmically spaced bands.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kmovie {

class BandAnalyzer {
 public:
  static constexpr int kWindow = 2048;

  // Throws std::bad_alloc when the transform cannot be set up.
  explicit BandAnalyzer(int sampleRate);
  ~BandAnalyzer();
  BandAnalyzer(const BandAnalyzer&) = delete;
  BandAnalyzer& operator=(const BandAnalyzer&) = delete;

  // window: kWindow samples. Each level is the amplitude the band holds, so a
  // full-scale sine inside one band reads 1 there; levels are kept to 0..1.
  void Analyze(const float* window, std::uint32_t bands, float* levels);

  // The FFT bins [first, last) that band b of `bands` sums.
  std::pair<int, int> BandBins(std::uint32_t bands, std::uint32_t b);

  // The band edges in Hz: 40 Hz (or less for very low rates) to 16 kHz or
  // just under the Nyquist frequency.
  double LowHz() const { return lowHz_; }
  double HighHz() const { return highHz_; }

 private:
  void PrepareBands(std::uint32_t bands);

  int rate_;
  double lowHz_;
  double highHz_;
  double* in_;
  void* out_;   // fftw_complex[kWindow / 2 + 1]
  void* plan_;  // fftw_plan
  std::vector<double> hann_;
  double scale_;  // 4 / (N x sum of the squared window)
  std::uint32_t preparedBands_ = 0;
  std::vector<std::pair<int, int>> bins_;
};

}  // namespace kmovie
