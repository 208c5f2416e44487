// A made-up song with quiet and loud sections, for the examples, tests and
// benchmarks: no recorded audio ships with the project.
#pragma once

#include <string>

namespace songgen {

constexpr int kSampleRate = 44100;

// True inside a loud section (loud sections swell from 0.6 to full level).
// The sections repeat every 60 seconds:
// quiet 0-10, loud 10-22, quiet 22-30, loud 30-45, quiet 45-52, loud 52-60.
bool IsLoud(double seconds);

// Writes `seconds` of the song as a 16-bit stereo WAV at kSampleRate.
// False, with the reason in *error, when the file cannot be written.
bool WriteSong(const std::string& path, double seconds, std::string* error);

}  // namespace songgen
