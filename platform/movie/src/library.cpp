// libkmovie.so: answers a meter's questions about a held movie. The song is
// decoded here, a window at a time around the play position.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "bands.h"
#include "files/ogg_check.h"
#include "files/open_regular.h"
#include "kmovie/movie.h"

namespace {

class Decoder {
 public:
  static constexpr int kWindow = kmovie::BandAnalyzer::kWindow;

  ~Decoder() {
    if (file_ != nullptr) sf_close(file_);
    ::close(fd_);
  }

  // Null when the song cannot be opened any more.
  static Decoder* Open(const KMovieRecord& movie) {
    const int fd = files::OpenRegularFile(movie.path);
    if (fd < 0) return nullptr;
    SF_INFO info{};
    SNDFILE* file = files::OggVorbisHeadersIntact(fd) ? sf_open_fd(fd, SFM_READ, &info, SF_FALSE) : nullptr;
    if (file == nullptr || info.channels <= 0 || info.samplerate <= 0) {
      if (file != nullptr) sf_close(file);
      ::close(fd);
      return nullptr;
    }
    std::unique_ptr<Decoder> d(new Decoder(file, fd, info));
    d->analyzer_ = std::make_unique<kmovie::BandAnalyzer>(info.samplerate);
    return d.release();
  }

  static void Release(void* decoder) { delete static_cast<Decoder*>(decoder); }

  // The mono mix of the kWindow frames centred on `frame`; silence outside
  // the song. Null when the file cannot be read there.
  const float* Window(std::int64_t frame) {
    const std::int64_t want = frame - kWindow / 2;
    if (!Cover(want, want + kWindow)) return nullptr;
    return mono_.data() + (want - bufStart_);
  }

  kmovie::BandAnalyzer& Analyzer() { return *analyzer_; }

 private:
  Decoder(SNDFILE* file, int fd, const SF_INFO& info) : file_(file), fd_(fd), info_(info) {}

  // Frames are decoded a block at a time, well ahead of the windows, so that
  // the file is read in large pieces and each frame is mixed to mono once.
  static constexpr std::int64_t kBlock = 16384;

  // Makes mono_ hold the frames [from, to).
  bool Cover(std::int64_t from, std::int64_t to) {
    std::int64_t end = bufStart_ + static_cast<std::int64_t>(mono_.size());
    if (from < bufStart_ || from > end) {
      mono_.clear();
      bufStart_ = from;
      end = from;
    }
    if (end >= to) return true;
    // Drop what no window will ask for again before decoding more.
    mono_.erase(mono_.begin(), mono_.begin() + (from - bufStart_));
    bufStart_ = from;
    const std::int64_t goal = std::max(to, end + kBlock);
    while (end < goal) {
      if (end < 0) {
        mono_.insert(mono_.end(), static_cast<std::size_t>(std::min(goal, std::int64_t{0}) - end), 0.0f);
      } else if (end >= info_.frames) {
        mono_.insert(mono_.end(), static_cast<std::size_t>(goal - end), 0.0f);
      } else if (!Read(end, std::min(goal, info_.frames) - end)) {
        mono_.clear();
        return false;
      }
      end = bufStart_ + static_cast<std::int64_t>(mono_.size());
    }
    return true;
  }

  bool Read(std::int64_t at, std::int64_t count) {
    if (at != filePos_) {
      if (sf_seek(file_, at, SEEK_SET) < 0) return false;
      filePos_ = at;
    }
    const int channels = info_.channels;
    frames_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
    sf_count_t got = sf_readf_float(file_, frames_.data(), count);
    if (got <= 0) {
      // The data ends before the header said: the rest plays as silence.
      info_.frames = at;
      return true;
    }
    filePos_ += got;
    const std::size_t first = mono_.size();
    mono_.resize(first + static_cast<std::size_t>(got));
    float* out = mono_.data() + first;
    const float* f = frames_.data();
    if (channels == 1) {
      for (sf_count_t i = 0; i < got; ++i) out[i] = 0.0f + f[i];  // as the sum below: -0 mixes to +0
      return true;
    }
    const float inv = 1.0f / static_cast<float>(channels);
    for (sf_count_t i = 0; i < got; ++i, f += channels) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += f[c];
      out[i] = sum * inv;
    }
    return true;
  }

  SNDFILE* file_;
  int fd_;
  SF_INFO info_;
  std::int64_t filePos_ = 0;
  std::int64_t bufStart_ = 0;
  std::vector<float> mono_;
  std::vector<float> frames_;
  std::unique_ptr<kmovie::BandAnalyzer> analyzer_;
};

bool Valid(Movie movie) { return movie != nullptr && movie->magic == kMovieMagic; }

}  // namespace

extern "C" {

KMOVIE_API std::int32_t MovieTimeScale(Movie movie) { return Valid(movie) ? movie->timeScale : 0; }

KMOVIE_API std::int32_t MovieDuration(Movie movie) { return Valid(movie) ? movie->duration : 0; }

KMOVIE_API std::int32_t MovieCurrentTime(Movie movie, void* /*timeRecord*/) {
  return Valid(movie) ? KMoviePosition(*movie) : 0;
}

KMOVIE_API std::int16_t MovieAudioFrequencyLevels(Movie movie, std::uint32_t meter, void* levels) {
  if (!Valid(movie)) return kMovieErrBadMovie;
  if (meter != kMeterMonoMix) return kMovieErrBadMeter;
  if (levels == nullptr) return kMovieErrBadLevels;
  if (LevelsChannelCount(levels) != 1) return kMovieErrBadMeter;
  const std::uint32_t bands = LevelsBandCount(levels);
  if (bands == 0 || bands > kMaxLevelBands) return kMovieErrBadLevels;
  try {
    if (movie->decoder == nullptr) {
      Decoder* d = Decoder::Open(*movie);
      if (d == nullptr) return kMovieErrDecode;
      movie->decoder = d;
      movie->releaseDecoder = &Decoder::Release;
    }
    Decoder& d = *static_cast<Decoder*>(movie->decoder);
    const float* window = d.Window(KMoviePosition(*movie));
    if (window == nullptr) return kMovieErrDecode;
    float out[kMaxLevelBands];
    d.Analyzer().Analyze(window, bands, out);
    for (std::uint32_t b = 0; b < bands; ++b) SetLevelAt(levels, b, out[b]);
    return kMovieNoErr;
  } catch (const std::bad_alloc&) {
    return kMovieErrNoMemory;
  }
}

}  // extern "C"
