/*
 * Sizes and fills the software back buffer, caps the DrawText log, and implements the device's
 * Clear. Resize and Fill mark the buffer as holding one colour, so repeated Clears of that colour
 * skip the write. Clear reaches the buffer through Text(), which creates the state on its first
 * call.
 */
#include "d3d9/back_buffer.h"

#include <new>

#include "d3d9/device.h"

namespace kd3d9 {

BackBuffer::BackBuffer() { Resize(kDefaultWidth, kDefaultHeight); }

bool BackBuffer::Resize(int width, int height) {
  constexpr int kMaxSide = 16384;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  try {
    // The new vector is built before the swap, so a failed allocation leaves the old pixels and
    // size untouched.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                      0xFFFFFFFFu);
    pixels_.swap(pixels);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  filled_ = true;
  fillColor_ = 0xFFFFFFFFu;
  return true;
}

void BackBuffer::Fill(std::uint32_t color) {
  if (filled_ && fillColor_ == color) return;
  pixels_.assign(pixels_.size(), color);
  filled_ = true;
  fillColor_ = color;
}

void TextState::Record(TextDrawRecord record) {
  // Measuring loops call DrawText thousands of times: the older half goes.
  constexpr std::size_t kMaxRecords = 1 << 16;
  // At 65,536 records the oldest 32,768 are erased, so after the first trim the log holds between
  // 32,769 and 65,536 records.
  if (draws.size() >= kMaxRecords) draws.erase(draws.begin(), draws.begin() + kMaxRecords / 2);
  try {
    draws.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace kd3d9

kd3d9::TextState& IDirect3DDevice9::Text() {
  if (!text_) text_ = std::make_shared<kd3d9::TextState>();
  return *text_;
}

HRESULT IDirect3DDevice9::Clear(DWORD count, const void* rects, DWORD flags, std::uint32_t color, float /*z*/,
                                DWORD /*stencil*/) {
  // The rect check comes before the lost check, so a call with rects gets INVALIDCALL even on a
  // lost device.
  if (count != 0 || rects != nullptr) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3DERR_DEVICELOST;
  if (flags & D3DCLEAR_TARGET) Text().backBuffer.Fill(color);
  return D3D_OK;
}
