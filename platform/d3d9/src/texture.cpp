/*
 * Implements a single-level texture over the shared Buffer storage, with each row holding four
 * bytes per pixel plus 64 bytes of padding, and a loader that decodes a PNG file into a new
 * default-pool X8R8G8B8 texture. LockRect goes through Buffer's Lock from offset 0 and reports the
 * padded pitch; UnlockRect counts successful unlocks. Each texture takes a serial from a
 * process-wide counter that starts at 1.
 */
#include "d3d9/texture.h"

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "device_shared.h"
#include "files/open_regular.h"

namespace {
// Rows padded by 64 bytes past 4 x width.
constexpr INT kRowPadding = 64;
// Relaxed order is enough because only the uniqueness of each serial matters, not its order
// relative to other memory.
std::atomic<std::uint64_t> g_nextSerial{1};
}  // namespace

IDirect3DTexture9::IDirect3DTexture9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT width, UINT height,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Buffer(shared, (width * 4 + kRowPadding) * height, usage, pool),
      shared_(std::move(shared)),
      width_(width),
      height_(height),
      pitch_(static_cast<INT>(width * 4 + kRowPadding)),
      format_(format),
      serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

HRESULT IDirect3DTexture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) const {
  if (desc == nullptr || level != 0) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, Usage(), Pool(), D3DMULTISAMPLE_NONE, 0, width_, height_};
  return D3D_OK;
}

HRESULT IDirect3DTexture9::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (locked == nullptr) return D3DERR_INVALIDCALL;
  // The outputs are cleared first, so every failure below leaves a null pointer and a zero pitch.
  locked->pBits = nullptr;
  locked->Pitch = 0;
  // Only level 0 of the whole surface can be locked; a second lock, or any lock while the shared
  // failLocks flag is set, is refused.
  if (level != 0 || rect != nullptr || Locked() || shared_->failLocks) return D3DERR_INVALIDCALL;
  void* bits = nullptr;
  const HRESULT hr = Lock(0, 0, &bits, flags);
  if (hr != D3D_OK) return hr;
  locked->pBits = bits;
  locked->Pitch = pitch_;
  return D3D_OK;
}

HRESULT IDirect3DTexture9::UnlockRect(UINT level) {
  if (level != 0) return D3DERR_INVALIDCALL;
  const HRESULT hr = Unlock();
  if (hr == D3D_OK) ++unlocks_;
  return hr;
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  if (texture == nullptr) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (device == nullptr || path == nullptr) return D3DERR_INVALIDCALL;
  // Only a regular file: a named pipe would hold the caller in open() for ever.
  const int fd = files::OpenRegularFile(path);
  if (fd < 0) return D3DERR_INVALIDCALL;
  // fdopen takes ownership of fd only when it succeeds, so on failure the descriptor is closed by
  // hand.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  // From here on, fclose runs on every return path and closes fd with the stream.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) return D3DERR_INVALIDCALL;
  // libpng converts whatever the file holds into four bytes per pixel, blue first.
  image.format = PNG_FORMAT_BGRA;
  // Each side is capped at 16384, which bounds the pixel buffer at 1 GiB at four bytes per pixel.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return D3DERR_INVALIDCALL;
  }
  std::vector<png_byte> pixels;
  try {
    pixels.resize(PNG_IMAGE_SIZE(image));
  } catch (...) {
    png_image_free(&image);
    return E_OUTOFMEMORY;
  }
  // A row stride of 0 means tightly packed rows of width * 4 bytes, which the copy below assumes.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return D3DERR_INVALIDCALL;
  }
  IDirect3DTexture9* made = nullptr;
  // Alpha bytes from the file land in the unused X byte of X8R8G8B8.
  HRESULT hr = device->CreateTexture(image.width, image.height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &made, nullptr);
  if (hr != D3D_OK) return hr;
  D3DLOCKED_RECT locked;
  hr = made->LockRect(0, &locked, nullptr, 0);
  if (hr != D3D_OK) {
    made->Release();
    return hr;
  }
  // Rows are copied one by one into the padded pitch; the minimums stop the copy at the texture's
  // own size if it differs from the image.
  const UINT rows = std::min(image.height, made->Height());
  const std::size_t rowBytes = static_cast<std::size_t>(std::min(image.width, made->Width())) * 4;
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                pixels.data() + static_cast<std::size_t>(y) * image.width * 4, rowBytes);
  made->UnlockRect(0);
  *texture = made;
  return D3D_OK;
}
