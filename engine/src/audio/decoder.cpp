/*
 * Wraps libsndfile behind Decoder. A factory fills an Impl with either a file path or a byte
 * range. Open then checks the Ogg Vorbis headers, opens the sound (with sf_open_fd, or with
 * virtual I/O callbacks over the bytes) and copies the format into info_. Read and Rewind work on
 * the open SNDFILE, and Rewind falls back to a fresh Open when seeking fails. CloseFile releases
 * both the SNDFILE and the descriptor, and resets them so a repeated call does nothing.
 */
#include "audio/decoder.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/ogg_check.h"
#include "files/open_regular.h"

namespace kestrum::audio {

struct Decoder::Impl {
  // Memory source (borrowed, or kept alive by `owned`).
  const std::uint8_t* data = nullptr;
  sf_count_t size = 0;
  // Byte offset from data at which the virtual I/O callbacks read next.
  sf_count_t pos = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> owned;
  // File source.
  std::string path;
  bool fromFile = false;
  // Passed to sf_open_fd with SF_FALSE, so libsndfile leaves it open and CloseFile closes it.
  int fd = -1;

  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};

  ~Impl() { CloseFile(); }

  void CloseFile() {
    if (file) sf_close(file);
    file = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  static Impl* Self(void* user) { return static_cast<Impl*>(user); }

  static sf_count_t Length(void* user) { return Self(user)->size; }
  // Positions past the end clamp to size, and positions before the start return -1. For example,
  // with size 100, SEEK_END with -10 gives 90, and SEEK_CUR at 95 with +20 gives 100.
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    Impl* m = Self(user);
    sf_count_t base = 0;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = m->pos; break;
      case SEEK_END: base = m->size; break;
      default: return -1;
    }
    // Offsets come from the file's own headers: keep the arithmetic in range.
    if (offset < -base) return -1;
    // Comparing against size - base avoids forming base + offset when it could overflow.
    m->pos = offset > m->size - base ? m->size : base + offset;
    return m->pos;
  }
  static sf_count_t ReadBytes(void* ptr, sf_count_t count, void* user) {
    Impl* m = Self(user);
    if (count <= 0 || m->pos >= m->size) return 0;
    const sf_count_t n = std::min(count, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
  }
  // Read-only source: every write reports zero bytes.
  static sf_count_t WriteBytes(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* user) { return Self(user)->pos; }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;

bool Decoder::Open(std::string* error) {
  Impl& m = *impl_;
  // libsndfile expects a zeroed format for reading, and Rewind calls Open again on an Impl that
  // was already used.
  m.sfInfo = SF_INFO{};
  // A damaged Ogg Vorbis stream never reaches libsndfile, which leaks on it.
  const char* damaged = "the Ogg Vorbis headers are damaged";
  if (m.fromFile) {
    m.fd = files::OpenRegularFile(m.path.c_str());
    if (m.fd < 0) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    if (!files::OggVorbisHeadersIntact(m.fd)) {
      if (error) *error = damaged;
      m.CloseFile();
      return false;
    }
    m.file = sf_open_fd(m.fd, SFM_READ, &m.sfInfo, SF_FALSE);
  } else {
    if (!files::OggVorbisHeadersIntact(m.data, static_cast<std::size_t>(m.size))) {
      if (error) *error = damaged;
      return false;
    }
    // One static table serves every decoder; each decoder's own state reaches the callbacks
    // through the &m user pointer.
    static SF_VIRTUAL_IO io{&Impl::Length, &Impl::Seek, &Impl::ReadBytes, &Impl::WriteBytes, &Impl::Tell};
    // Reset because a retry from Rewind must start at the first byte again.
    m.pos = 0;
    m.file = sf_open_virtual(&io, SFM_READ, &m.sfInfo, &m);
  }
  if (!m.file) {
    // With no handle, sf_strerror reports why the last open failed.
    if (error) *error = sf_strerror(nullptr);
    m.CloseFile();
    return false;
  }
  if (m.sfInfo.channels <= 0 || m.sfInfo.samplerate <= 0 || m.sfInfo.frames < 0) {
    if (error) *error = "the sound has no channels or no sample rate";
    m.CloseFile();
    return false;
  }
  info_.channels = m.sfInfo.channels;
  info_.sampleRate = m.sfInfo.samplerate;
  info_.frames = m.sfInfo.frames;
  return true;
}

std::unique_ptr<Decoder> Decoder::OpenMemory(const void* data, std::size_t size, std::string* error) {
  if (!data || size == 0) {
    if (error) *error = "no bytes to decode";
    return nullptr;
  }
  // Keeps the size well inside sf_count_t, so the position sums in Seek stay in range.
  if (size > static_cast<std::size_t>(INT64_MAX / 2)) {
    if (error) *error = "too many bytes";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->data = static_cast<const std::uint8_t*>(data);
  impl->size = static_cast<sf_count_t>(size);
  std::unique_ptr<Decoder> d(new Decoder(std::move(impl)));
  if (!d->Open(error)) return nullptr;
  return d;
}

std::unique_ptr<Decoder> Decoder::OpenMemory(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                             std::string* error) {
  if (!bytes || bytes->empty()) {
    if (error) *error = "no bytes to decode";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->data = bytes->data();
  impl->size = static_cast<sf_count_t>(bytes->size());
  // The shared vector keeps data pointing at live bytes for as long as the decoder exists.
  impl->owned = std::move(bytes);
  std::unique_ptr<Decoder> d(new Decoder(std::move(impl)));
  if (!d->Open(error)) return nullptr;
  return d;
}

std::unique_ptr<Decoder> Decoder::OpenFile(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no file name";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->fromFile = true;
  std::unique_ptr<Decoder> d(new Decoder(std::move(impl)));
  if (!d->Open(error)) return nullptr;
  return d;
}

std::int64_t Decoder::Read(float* out, std::int64_t frames) {
  if (!impl_->file || frames <= 0) return 0;
  const sf_count_t n = sf_readf_float(impl_->file, out, frames);
  // libsndfile's negative error results are reported as 0, the same as the end of the sound.
  return n > 0 ? n : 0;
}

bool Decoder::Rewind() {
  if (!impl_->file) return false;
  // sf_seek returns the new offset, so 0 means the seek reached the start.
  if (sf_seek(impl_->file, 0, SEEK_SET) == 0) return true;
  // A source that cannot seek back is opened again from the start. What
  // comes through then must have the layout the caller's buffers were sized for.
  impl_->CloseFile();
  // Open overwrites info_ on success, so the old layout is kept for the comparison and for
  // restoring.
  const SoundInfo before = info_;
  // Only the channel count and rate must match; a different frame count is accepted.
  if (Open(nullptr) && info_.channels == before.channels && info_.sampleRate == before.sampleRate) return true;
  impl_->CloseFile();
  // The source stays closed, so Read returns 0 from now on while Info still reports the old
  // layout.
  info_ = before;
  return false;
}

bool ProbeMemory(const void* data, std::size_t size, SoundInfo* info, std::string* error) {
  auto d = Decoder::OpenMemory(data, size, error);
  // The decoder is destroyed on return, which closes the sound again.
  if (!d) return false;
  if (info) *info = d->Info();
  return true;
}

}  // namespace kestrum::audio
