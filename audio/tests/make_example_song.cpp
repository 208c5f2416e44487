// Writes the example project's song: eight seconds of a small melody as Ogg
// Vorbis, made here so that no outside recording ships with the examples.
//   make_example_song OUT.ogg
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example_song OUT.ogg\n");
    return 2;
  }
  constexpr int kRate = 22050;
  constexpr double kPi = 3.14159265358979323846;
  // Semitones above A3, a quarter second each, then the phrase again an octave up.
  const int phrase[] = {3, 7, 10, 15, 12, 10, 7, 5, 3, 5, 7, 10, 8, 7, 5, 3};
  std::vector<float> samples;
  for (int octave = 0; octave < 2; ++octave) {
    for (int step : phrase) {
      const double hz = 220.0 * std::pow(2.0, (step + 12 * octave) / 12.0);
      const int n = kRate / 4;
      for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min(1.0, t * 80.0) * std::exp(-3.0 * t);
        const double tone = std::sin(2 * kPi * hz * t) + 0.3 * std::sin(4 * kPi * hz * t);
        samples.push_back(static_cast<float>(0.45 * envelope * tone));
      }
    }
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "make_example_song: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  double quality = 0.2;
  sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  return sf_close(f) == 0 ? 0 : 1;
}
