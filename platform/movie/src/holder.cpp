/*
 * Opens a song just long enough to check that it is audio and to read its header, then builds the
 * movie record that the library later queries; KMovieClose tears the record down. The path is
 * opened as a regular file and its Ogg Vorbis headers are checked. libsndfile then reads the rate,
 * channels and frame count, and the handle is closed again, so the record keeps only the path,
 * these counts and the clock. The library attaches its decoding state later through decoder and
 * releaseDecoder.
 */
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "files/ogg_check.h"
#include "files/open_regular.h"
#include "kmovie/movie.h"

KMovieRecord* KMovieOpen(const char* utf8Path, KMovieClock clock, void* clockContext, std::string* error) {
  auto fail = [&](std::string why) -> KMovieRecord* {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  if (utf8Path == nullptr || *utf8Path == '\0') return fail("no file name");
  SF_INFO info{};
  const int fd = files::OpenRegularFile(utf8Path);
  if (fd < 0) return fail(std::strerror(errno));
  if (!files::OggVorbisHeadersIntact(fd)) {
    ::close(fd);
    return fail("the Ogg Vorbis headers are damaged");
  }
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  const std::string why = file == nullptr ? sf_strerror(nullptr) : "";
  if (file != nullptr) sf_close(file);
  ::close(fd);
  if (file == nullptr) return fail(why);
  if (info.samplerate <= 0 || info.channels <= 0) return fail("no audio in the file");
  // The frame count has to fit the 32-bit duration; at 48 kHz that limit is about 12.4 hours.
  if (info.frames < 0 || info.frames > INT32_MAX) return fail("the song is too long");

  auto movie = std::make_unique<KMovieRecord>();
  const std::size_t len = std::strlen(utf8Path);
  std::unique_ptr<char[]> path(new char[len + 1]);
  std::memcpy(path.get(), utf8Path, len + 1);

  movie->magic = kMovieMagic;
  movie->timeScale = info.samplerate;
  movie->duration = static_cast<std::int32_t>(info.frames);
  movie->channels = info.channels;
  movie->path = path.release();
  movie->clock = clock;
  movie->clockContext = clockContext;
  // The start is read from the clock once, so the position counts from 0 at the moment of opening.
  movie->startSeconds = clock != nullptr ? clock(clockContext) : 0.0;
  movie->decoder = nullptr;
  movie->releaseDecoder = nullptr;
  return movie.release();
}

void KMovieClose(KMovieRecord* movie) {
  if (movie == nullptr) return;
  if (movie->decoder != nullptr && movie->releaseDecoder != nullptr) movie->releaseDecoder(movie->decoder);
  movie->magic = 0;
  delete[] movie->path;
  delete movie;
}
