/*
 * Decides whether an Ogg Vorbis stream's three headers decode, from a memory block or from an open
 * file. KindOf looks at the first page, so streams that are not Ogg, or are Ogg of another codec,
 * pass without being decoded. Otherwise a Source wraps the bytes, and libvorbisfile's
 * ov_test_callbacks reads them through ReadCb, SeekCb and TellCb. For a file, each read is a pread
 * at the Source's own position, so the descriptor's offset moves only while lseek measures the
 * size, and it is then put back.
 */
#include "files/ogg_check.h"

#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {
namespace {

// Reads from a memory block or, with fd >= 0, from a file without moving its position.
struct Source {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int fd = -1;
  ogg_int64_t pos = 0;
  ogg_int64_t fileSize = 0;

  // For a file this is the size measured when the check began, so bytes added later are never
  // read.
  ogg_int64_t Size() const { return fd >= 0 ? fileSize : static_cast<ogg_int64_t>(size); }

  std::size_t Read(void* out, std::size_t count) {
    if (pos >= Size() || count == 0) return 0;
    // Clamps the request to the bytes left, so a memory source never copies past its end.
    count = static_cast<std::size_t>(std::min<ogg_int64_t>(static_cast<ogg_int64_t>(count), Size() - pos));
    if (fd < 0) {
      std::memcpy(out, data + pos, count);
      pos += static_cast<ogg_int64_t>(count);
      return count;
    }
    for (;;) {
      const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      // An error or the end of file gives 0, which the library takes as the end of the stream.
      if (n <= 0) return 0;
      pos += n;
      return static_cast<std::size_t>(n);
    }
  }
};

std::size_t ReadCb(void* ptr, std::size_t size, std::size_t nmemb, void* source) {
  if (size == 0) return 0;
  // Turns bytes into whole items; a trailing partial item is not counted.
  return static_cast<Source*>(source)->Read(ptr, size * nmemb) / size;
}

int SeekCb(void* source, ogg_int64_t offset, int whence) {
  Source& s = *static_cast<Source*>(source);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR)
    base = s.pos;
  else if (whence == SEEK_END)
    base = s.Size();
  else if (whence != SEEK_SET)
    return -1;
  // Refuses any target before 0 or past the end; for example, SEEK_END with offset 1 returns -1.
  if (offset < -base || offset > s.Size() - base) return -1;
  s.pos = base + offset;
  return 0;
}

long TellCb(void* source) { return static_cast<long>(static_cast<Source*>(source)->pos); }

// What the first bytes say: not Ogg at all, Ogg of another codec, or Ogg
// that is (or may be) Vorbis.
enum class Kind { NotOgg, OtherOgg, MaybeVorbis };

Kind KindOf(const std::uint8_t* head, std::size_t size) {
  if (size < 4 || std::memcmp(head, "OggS", 4) != 0) return Kind::NotOgg;
  // A page cut before its 27-byte header ends cannot be judged, so it goes on to the decoder.
  if (size < 27) return Kind::MaybeVorbis;
  // Byte 26 counts the segment-table entries; with one entry the first packet starts at 28.
  const std::size_t packet = 27 + head[26];  // after the segment table
  if (size < packet + 7) return Kind::MaybeVorbis;
  return std::memcmp(head + packet, "\x01vorbis", 7) == 0 ? Kind::MaybeVorbis : Kind::OtherOgg;
}

bool HeadersDecode(Source& source) {
  // There is no close callback, so the library never closes the descriptor or memory it is given.
  static const ov_callbacks callbacks{&ReadCb, &SeekCb, nullptr, &TellCb};
  OggVorbis_File vf;
  // Only a successful open needs ov_clear.
  if (ov_test_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) return false;  // cleared by the library
  ov_clear(&vf);
  return true;
}

}  // namespace

bool OggVorbisHeadersIntact(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || KindOf(data, size) != Kind::MaybeVorbis) return true;
  Source source;
  source.data = data;
  source.size = size;
  return HeadersDecode(source);
}

bool OggVorbisHeadersIntact(int fd) {
  // Holds the largest first-page header (27 bytes plus 255 table bytes) and the 7-byte Vorbis
  // packet mark.
  std::uint8_t head[27 + 255 + 7];
  Source source;
  source.fd = fd;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const off_t end = at < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  // lseek fails on pipes and the like; these are left to the decoder.
  if (end < 0) return true;  // not a file that can be checked here
  ::lseek(fd, at, SEEK_SET);
  source.fileSize = end;
  const std::size_t got = source.Read(head, sizeof head);
  if (KindOf(head, got) != Kind::MaybeVorbis) return true;
  // The sniffing read moved pos to the end of the header bytes, so decoding starts again from 0.
  source.pos = 0;
  return HeadersDecode(source);
}

}  // namespace files
