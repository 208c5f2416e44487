/*
 * Writes a buffer of four bytes per pixel, blue first, as an 8-bit RGB PNG through libpng. Output
 * goes to path plus .tmp and is renamed over path only after encoding and closing succeed; on any
 * failure the temporary is removed and the file at path is not replaced. WritePng checks the
 * arguments and owns the row buffer, while Encode does all the libpng work and returns only
 * success or failure.
 */
#include "d3d9/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace d3d9 {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// libpng reports errors by longjmp; nothing with a destructor may live across it.
bool Encode(std::FILE* file, int width, int height, const std::uint8_t* pixels, int pitch, std::uint8_t* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when a later libpng call fails and jumps back here; both structs are
  // destroyed on that path.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    for (int x = 0; x < width; ++x) {
      // Source bytes are blue, green, red, then a fourth that is dropped.
      row[3 * x] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x];
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const void* pixels, int pitchBytes,
              std::string* error) {
  // The pitch must cover at least four bytes per pixel: a width of 100 needs a pitch of 400 or
  // more.
  if (width <= 0 || height <= 0 || pixels == nullptr || pitchBytes < width * 4)
    return Fail(error, "no image to write (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  // The row buffer is allocated out here because a vector must not live across Encode's longjmp.
  std::vector<std::uint8_t> row;
  try {
    row.resize(static_cast<std::size_t>(width) * 3);
  } catch (...) {
    return Fail(error, "out of memory");
  }
  const std::string temp = path + ".tmp";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return Fail(error, "cannot write " + temp + ": " + std::strerror(errno));
  const bool encoded = Encode(file, width, height, static_cast<const std::uint8_t*>(pixels), pitchBytes, row.data());
  // The file is closed even after a failed encode, and a failed close also fails the write, since
  // buffered data may not have reached the file.
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace d3d9
