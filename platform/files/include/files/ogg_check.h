// Ogg Vorbis streams whose headers cannot be read. Some decoders leak the
// header record of such a stream on every failed open, and channels retry a
// failed open every frame: the stream is refused before it reaches them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace files {

// False only for an Ogg stream that is (or may be, when cut before its first
// packet) Vorbis and whose three Vorbis headers do not decode; true for every
// other stream, which the decoder judges itself.
bool OggVorbisHeadersIntact(const std::uint8_t* data, std::size_t size);
// The same for an open file, read from its start; the file position is kept.
bool OggVorbisHeadersIntact(int fd);

}  // namespace files
