/*
 * Synthesizes a fixed, repeatable stereo track and writes it through libsndfile as 16-bit PCM WAV.
 * A section table gives, for each time, whether the song is loud and how loud. Loudness smooths
 * that level at section edges, and WriteSong mixes pad, bass, kick, hats and lead sample by
 * sample, scaled by it, in blocks of 4096 frames. The noise generator and the hat filter carry
 * state from sample to sample, so samples must be generated in order.
 */
#include "songgen.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace songgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;  // 120 beats per minute

// A small deterministic noise source, so every build writes the same bytes.
class Noise {
 public:
  float Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // Xorshift step. The top 53 bits divided by 2^53 give a value in [0, 1), which is then mapped
    // to [-1, 1).
    return static_cast<float>(static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0);
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

struct Section {
  double start, end;
  bool loud;
};
constexpr Section kSections[] = {{0, 10, false}, {10, 22, true}, {22, 30, false},
                                 {30, 45, true}, {45, 52, false}, {52, 60, true}};

// 0 in a quiet section; a loud one swells from 0.6 to 1.
double Level(double t) {
  if (t < 0.0) return 0.0;
  // Times past 60 s wrap, so the sections repeat. For example, t = 75 gives p = 15, inside the
  // loud 10-22 section, at 0.6 + 0.4 * 5 / 12 ≈ 0.77.
  const double p = std::fmod(t, 60.0);
  for (const Section& s : kSections) {
    if (p >= s.start && p < s.end) return s.loud ? 0.6 + 0.4 * (p - s.start) / (s.end - s.start) : 0.0;
  }
  return 0.0;
}

// Level, eased over 50 ms at each section edge to avoid clicks.
double Loudness(double t) {
  constexpr double kHalf = 0.025;
  const double p = std::fmod(t, 60.0);
  for (const Section& s : kSections) {
    for (double e : {s.start, s.end}) {
      // Within 25 ms of an edge, the level is interpolated linearly from 25 ms before the edge to
      // 25 ms after it. For example, entering the loud section at 10 s, t = 10 lands halfway
      // between 0 and about 0.6.
      if (std::fabs(p - e) < kHalf) {
        // edge is the section edge in unwrapped time, so both Level lookups work past the first
        // minute.
        const double edge = t - (p - e);
        const double before = Level(edge - kHalf);
        const double after = Level(edge + kHalf);
        return before + (after - before) * (p - e + kHalf) / (2 * kHalf);
      }
    }
  }
  return Level(t);
}

double Saw(double phase, int harmonics) {
  double v = 0.0;
  // Harmonics weighted by 1/h approximate a sawtooth with a limited band.
  for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * kPi * h * phase) / h;
  return v * 0.6;
}

}  // namespace

bool IsLoud(double seconds) { return Level(seconds) > 0.0; }

bool WriteSong(const std::string& path, double seconds, std::string* error) {
  // The negated comparison also rejects NaN.
  if (!(seconds > 0.0) || seconds > 3600.0) {
    if (error) *error = "length must be above 0 and at most an hour";
    return false;
  }
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    if (error) *error = sf_strerror(nullptr);
    return false;
  }
  // Clipping makes libsndfile clamp out-of-range floats when it converts them to 16-bit, instead
  // of letting them wrap around.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  // A minor pad, a bass line, a kick on every beat, hats on the off-beats
  // and a lead in the loud sections.
  const double chord[] = {220.0, 261.63, 329.63, 440.0};
  const double bassLine[] = {55.0, 55.0, 65.41, 49.0, 55.0, 73.42, 65.41, 49.0};
  const double lead[] = {659.26, 587.33, 523.25, 587.33, 659.26, 783.99, 659.26, 523.25};
  Noise noise;
  // The frame count is truncated: 1.5 s gives 66150 frames.
  const std::int64_t total = static_cast<std::int64_t>(seconds * kSampleRate);
  std::vector<float> block;
  const std::int64_t kBlock = 4096;
  bool ok = true;
  double hatLow = 0.0;
  for (std::int64_t start = 0; start < total && ok; start += kBlock) {
    const std::int64_t n = std::min(kBlock, total - start);
    block.assign(static_cast<std::size_t>(2 * n), 0.0f);
    for (std::int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(start + i) / kSampleRate;
      const double loud = Loudness(t);
      const double beatPos = std::fmod(t, kBeat);
      const int beat = static_cast<int>(t / kBeat);

      double pad = 0.0;
      for (double f : chord) pad += std::sin(2 * kPi * f * t + 0.3 * std::sin(2 * kPi * 0.25 * t));
      pad *= 0.02 + 0.03 * loud;

      // The bass note changes every two beats (one second), so the 8-note line repeats every 8
      // seconds.
      const double bassHz = bassLine[(beat / 2) % 8];
      double bass = Saw(bassHz * t, 6) * 0.25 * loud;

      double kick = 0.0;
      if (loud > 0.0) {
        double k = beatPos;
        // The kick's pitch drops from 120 Hz toward 50 Hz after each beat, under its own decaying
        // envelope.
        double hz = 50.0 + 70.0 * std::exp(-k * 30.0);
        kick = std::sin(2 * kPi * hz * k) * std::exp(-k * 9.0) * 0.55 * loud;
      }

      // High-passed noise, louder on the off-beats.
      double white = noise.Next();
      // hatLow is a one-pole low-pass of the noise, and subtracting it leaves the high part. It
      // carries over between blocks.
      double high = white - hatLow;
      hatLow += 0.3 * (white - hatLow);
      // offBeat is 0 halfway between beats, so the hat envelope peaks there.
      double offBeat = std::fmod(t + kBeat / 2, kBeat);
      double hat = high * std::exp(-offBeat * 40.0) * (0.01 + 0.2 * loud);

      double melody = 0.0;
      if (loud > 0.0) {
        double hz = lead[(beat) % 8];
        double env = std::exp(-beatPos * 3.0);
        melody = (std::sin(2 * kPi * hz * t) + 0.3 * std::sin(2 * kPi * 3 * hz * t)) * 0.12 * env * loud;
      }

      const double mid = pad + bass + kick;
      block[static_cast<std::size_t>(2 * i)] = static_cast<float>(mid + 0.8 * hat + 1.0 * melody);
      block[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(mid + 1.0 * hat + 0.7 * melody);
    }
    // A short write ends the loop. The error text is then taken from the file, and the file is
    // still closed.
    ok = sf_writef_float(file, block.data(), n) == n;
  }
  if (!ok && error) *error = sf_strerror(file);
  // A failed close also makes the result false.
  if (sf_close(file) != 0) ok = false;
  return ok;
}

}  // namespace songgen
