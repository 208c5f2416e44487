/*
 * Turns a window of mono samples into per-band amplitudes. The constructor fixes the band edges
 * from the sample rate, allocates the FFTW buffers and a real-to-complex plan, and precomputes a
 * Hann window with the scale that lets a full-scale sine read 1. PrepareBands maps each log-spaced
 * band to a half-open range of FFT bins, cached by band count and shared by BandBins and Analyze.
 * Analyze windows the samples, transforms them, sums bin power per band and clamps the result.
 */
#include "bands.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

namespace kmovie {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& PlannerMutex() {
  static std::mutex m;
  return m;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

BandAnalyzer::BandAnalyzer(int sampleRate) : rate_(sampleRate > 0 ? sampleRate : 1) {
  // At 44100 Hz the top edge is min(16000, 19845) = 16000; at 22050 Hz it is 9922.5. The low edge
  // stays 40 Hz unless the top falls under 640 Hz, which keeps a span of at least 16:1.
  highHz_ = std::fmin(16000.0, 0.45 * rate_);
  lowHz_ = std::fmin(40.0, highHz_ / 16.0);

  in_ = fftw_alloc_real(kWindow);
  fftw_complex* out = fftw_alloc_complex(kWindow / 2 + 1);
  if (in_ == nullptr || out == nullptr) {
    fftw_free(in_);
    fftw_free(out);
    throw std::bad_alloc();
  }
  out_ = out;
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    // FFTW_ESTIMATE plans without trial transforms, so planning does not overwrite in_.
    plan_ = fftw_plan_dft_r2c_1d(kWindow, in_, out, FFTW_ESTIMATE);
  }
  if (plan_ == nullptr) {
    fftw_free(in_);
    fftw_free(out);
    throw std::bad_alloc();
  }

  hann_.resize(kWindow);
  double sumSquares = 0.0;
  for (int i = 0; i < kWindow; ++i) {
    hann_[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kWindow);
    sumSquares += hann_[i] * hann_[i];
  }
  // For a sine of amplitude A, Parseval puts about A² x N x sum(w²) / 4 in the positive-frequency
  // bins, so power x scale_ gives A². For this Hann window sum(w²) is 768.
  scale_ = 4.0 / (kWindow * sumSquares);
}

BandAnalyzer::~BandAnalyzer() {
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  }
  fftw_free(in_);
  fftw_free(out_);
}

void BandAnalyzer::PrepareBands(std::uint32_t bands) {
  if (bands == preparedBands_) return;
  bins_.assign(bands, {1, 2});
  const int lastBin = kWindow / 2;
  const double binHz = static_cast<double>(rate_) / kWindow;
  const double ratio = highHz_ / lowHz_;
  for (std::uint32_t b = 0; b < bands; ++b) {
    double lo = lowHz_ * std::pow(ratio, static_cast<double>(b) / bands);
    double hi = lowHz_ * std::pow(ratio, static_cast<double>(b + 1) / bands);
    // Each band runs from bin ceil(lo / binHz) to bin ceil(hi / binHz), so one band's end is the
    // next band's first bin and neighbours meet without overlap, apart from the narrow-band
    // fallback. At 44100 Hz a bin is about 21.5 Hz.
    int first = static_cast<int>(std::ceil(lo / binHz));
    int last = static_cast<int>(std::ceil(hi / binHz));
    if (first < 1) first = 1;
    if (last > lastBin + 1) last = lastBin + 1;
    if (last <= first) {
      // A band narrower than a bin reads the bin nearest its centre.
      int k = static_cast<int>(std::lround(std::sqrt(lo * hi) / binHz));
      if (k < 1) k = 1;
      if (k > lastBin) k = lastBin;
      first = k;
      last = k + 1;
    }
    bins_[b] = {first, last};
  }
  preparedBands_ = bands;
}

std::pair<int, int> BandAnalyzer::BandBins(std::uint32_t bands, std::uint32_t b) {
  PrepareBands(bands);
  // A band index past the count gets the empty range {0, 0}.
  return b < bands ? bins_[b] : std::pair<int, int>{0, 0};
}

void BandAnalyzer::Analyze(const float* window, std::uint32_t bands, float* levels) {
  PrepareBands(bands);
  for (int i = 0; i < kWindow; ++i) in_[i] = window[i] * hann_[i];
  fftw_execute(static_cast<fftw_plan>(plan_));
  const fftw_complex* out = static_cast<const fftw_complex*>(out_);
  for (std::uint32_t b = 0; b < bands; ++b) {
    double power = 0.0;
    for (int k = bins_[b].first; k < bins_[b].second; ++k) power += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    double amplitude = std::sqrt(power * scale_);
    // Kept to 0..1, and a song holding NaN reads as silence.
    levels[b] = amplitude >= 1.0 ? 1.0f : amplitude > 0.0 ? static_cast<float>(amplitude) : 0.0f;
  }
}

}  // namespace kmovie
