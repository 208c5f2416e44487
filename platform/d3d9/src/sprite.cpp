/*
 * Implements the sprite that collects glyph batches between Begin and End and blends them into the
 * device's back buffer at End. Each sprite holds a device reference and counts itself in the
 * device's text state for its whole lifetime. Release deletes the sprite when its own count falls
 * to zero.
 */
#include <new>

#include "d3d9/font.h"
#include "glyphs.h"

ID3DXSprite::ID3DXSprite(IDirect3DDevice9* device) : device_(device) {
  device_->AddRef();
  ++device_->Text().liveSprites;
}

ID3DXSprite::~ID3DXSprite() {
  --device_->Text().liveSprites;
  device_->Release();
}

ULONG ID3DXSprite::AddRef() { return ++refs_; }

ULONG ID3DXSprite::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ID3DXSprite::Begin(DWORD flags) {
  if (begun_) return D3DERR_INVALIDCALL;
  if (device_->IsLost()) return D3DERR_DEVICELOST;
  begun_ = true;
  flags_ = flags;
  queued_.clear();
  return D3D_OK;
}

HRESULT ID3DXSprite::End() {
  if (!begun_) return D3DERR_INVALIDCALL;
  // The queue is taken and begun_ cleared before the lost-device check, so on a lost device the
  // batches are dropped and the sprite can Begin again.
  begun_ = false;
  std::vector<kd3d9::GlyphBatch> batches;
  batches.swap(queued_);
  if (device_->IsLost()) return D3DERR_DEVICELOST;
  kd3d9::BackBuffer& target = device_->Text().backBuffer;
  for (const kd3d9::GlyphBatch& b : batches) kd3d9::BlendBatch(target, b);
  return D3D_OK;
}

// Accepted only between Begin and End; false also covers a batch that could not be stored.
bool ID3DXSprite::Queue(kd3d9::GlyphBatch batch) {
  if (!begun_) return false;
  try {
    queued_.push_back(std::move(batch));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite) {
  if (!sprite) return D3DERR_INVALIDCALL;
  *sprite = nullptr;
  if (!device) return D3DERR_INVALIDCALL;
  try {
    kd3d9::TextState& state = device->Text();
    if (device->IsLost()) return D3DERR_DEVICELOST;
    if (state.failSpriteCreation) return D3DERR_OUTOFVIDEOMEMORY;
    *sprite = new ID3DXSprite(device);
    ++state.spritesCreated;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
