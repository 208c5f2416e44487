// Decodes a song or an effect, from memory or from a file, with libsndfile.
// The content decides the format (WAV, FLAC, Ogg Vorbis, MP3 and whatever else
// libsndfile reads); a name or a caller's type code never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/win_types.h"

namespace kestrum::audio {

struct SoundInfo {
  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames = 0;
  double Seconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }
};

class KESTRUM_API Decoder {
 public:
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Borrows the bytes: they must outlive the decoder. Null with a reason on failure.
  static std::unique_ptr<Decoder> OpenMemory(const void* data, std::size_t size, std::string* error);
  // Keeps the bytes alive itself.
  static std::unique_ptr<Decoder> OpenMemory(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                             std::string* error);
  // A UTF-8 path; the file stays open and is read as the sound plays.
  static std::unique_ptr<Decoder> OpenFile(const std::string& path, std::string* error);

  const SoundInfo& Info() const { return info_; }
  // Reads up to `frames` interleaved float frames (Info().channels values each);
  // returns how many were read, 0 at the end or on a decoding error.
  std::int64_t Read(float* out, std::int64_t frames);
  // False, with nothing more to read, when the source cannot go back to the
  // start or now holds a sound of another channel count or rate.
  bool Rewind();

 private:
  struct Impl;
  explicit Decoder(std::unique_ptr<Impl> impl);
  bool Open(std::string* error);

  std::unique_ptr<Impl> impl_;
  SoundInfo info_;
};

// Only the sound's format and length, without keeping anything open.
KESTRUM_API bool ProbeMemory(const void* data, std::size_t size, SoundInfo* info, std::string* error);

}  // namespace kestrum::audio
