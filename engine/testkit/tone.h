// Real sound files for the audio tests, written by libsndfile's own encoders.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kestrum::test {

enum class ToneFormat { Wav16, WavFloat, Flac, Vorbis, Mp3 };

inline int SfFormat(ToneFormat f) {
  switch (f) {
    // Each case ORs a libsndfile container with a sample subtype. The 0 below comes only from a
    // value outside the enum, and libsndfile refuses to open a file with that format, so WriteTone
    // returns false.
    case ToneFormat::Wav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case ToneFormat::WavFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case ToneFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case ToneFormat::Vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case ToneFormat::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

inline const char* ToneExtension(ToneFormat f) {
  switch (f) {
    case ToneFormat::Wav16:
    case ToneFormat::WavFloat: return ".wav";
    case ToneFormat::Flac: return ".flac";
    case ToneFormat::Vorbis: return ".ogg";
    case ToneFormat::Mp3: return ".mp3";
  }
  return "";
}

// A sine of `hz` at `amplitude` on every channel; returns false when libsndfile refuses.
inline bool WriteTone(const std::filesystem::path& path, ToneFormat format, int rate, int channels, double seconds,
                      double hz = 440.0, double amplitude = 0.5) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SfFormat(format);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // Rounded to whole frames: 1.5 s at 44100 Hz gives 66150 frames.
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  // Holds one block of 4096 interleaved frames.
  std::vector<float> buf(static_cast<std::size_t>(4096 * channels));
  const double pi = 3.14159265358979323846;
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
    for (std::int64_t k = 0; k < n; ++k) {
      // The phase comes from the absolute frame number done + k, so blocks join with no jump. The
      // same sample goes to every channel.
      const float s = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(done + k) / rate));
      for (int c = 0; c < channels; ++c) buf[static_cast<std::size_t>(k * channels + c)] = s;
    }
    sf_writef_float(f, buf.data(), n);
    done += n;
  }
  return sf_close(f) == 0;
}

// Writes exactly these mono float samples as a 32-bit float WAV.
inline bool WriteSamples(const std::filesystem::path& path, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // Mono, so the count of frames equals the count of samples.
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  return sf_close(f) == 0;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  // A missing or unreadable file leaves the stream failed, and the result is an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


}  // namespace kestrum::test
