/*
 * Keeps a dynamic X8R8G8B8 default-pool texture whose size follows whoever writes into it.
 * PreUpdate raises each side to at least 32 and calls Init to make the texture again when none
 * exists or the size changed. OpenBuffer then discard-locks level 0 and hands out a TEXTUREBUFFER
 * holding the pixel pointer and pitch, and CloseBuffer unlocks it. The textureCreated_ and
 * bufferOpen_ flags link these calls: InvalidateDeviceObjects clears the first to force a rebuild,
 * and a buffer still open when OpenBuffer is called is closed first.
 */
#include "DynamicImageBuffer.h"

#include <algorithm>
#include <new>
#include <string>

#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("4C76BF80-D279-46D3-830A-AC1B4CB275AC");
constexpr const char* kTypeName = "DynamicImageBuffer";
// Any side at or below this becomes 32: a 4 × 100 request gives a 32 × 100 texture.
constexpr int kSmallestSide = 32;

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kTextureBaseGuid,
                                            kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN_WITHOUT_LINKS(DynamicImageBuffer, kIdentity)

DynamicImageBuffer::DynamicImageBuffer() {
  kestrum::DeclareChannel(*this, kIdentity);
  // With no host engine, no render device is looked up.
  if (hostEngine != nullptr)
    renderDevice_ = dynamic_cast<RenderDeviceChannel*>(hostEngine->FindChannelByType(kestrum::kRenderDeviceGuid, 0));
  m_pTexture = nullptr;
}

DynamicImageBuffer::DynamicImageBuffer(const DynamicImageBuffer& other)
    : Zel_DX8_Texture(other),
      renderDevice_(other.renderDevice_),
      width_(other.width_),
      height_(other.height_),
      validationStatus_(other.validationStatus_) {}

// textureCreated_ and bufferOpen_ are reset so the next PreUpdate runs Init for this object.
DynamicImageBuffer& DynamicImageBuffer::operator=(const DynamicImageBuffer& other) {
  if (this != &other) {
    Zel_DX8_Texture::operator=(other);
    textureCreated_ = false;
    bufferOpen_ = false;
    renderDevice_ = other.renderDevice_;
    width_ = other.width_;
    height_ = other.height_;
    validationStatus_ = other.validationStatus_;
  }
  return *this;
}

DynamicImageBuffer::~DynamicImageBuffer() { delete buffer_; }

void DynamicImageBuffer::DoDependencyInit(Vyr_List* list) {
  for (const char* dll : {"MSVCR80.DLL", "MSVCP80.DLL", "MSVCM80.DLL", "Microsoft.VC80.CRT.manifest"})
    AddDLLDepend(dll, list);
  AddChannelGuidDepend(kestrum::kRenderDeviceGuid, list);
  AddChannelGuidDepend(kestrum::kDeviceUseGuid, list);
}

void DynamicImageBuffer::InvalidateDeviceObjects() {
  Zel_DX8_Texture::InvalidateDeviceObjects();
  validationStatus_ = 0.0f;
  textureCreated_ = false;
}

void DynamicImageBuffer::pdi(int value) { hostEngine->InfoMessage(std::to_string(value).c_str()); }

void DynamicImageBuffer::Init() {
  // Init does nothing once a texture exists; InvalidateDeviceObjects clears the flag to force a
  // new one.
  if (textureCreated_) return;
  SetDesiredHeight(height_);
  SetDesiredWidth(width_);
  // The old texture is released before CreateTexture writes a new pointer over it.
  if (m_pTexture != nullptr) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  // The engine may have no render device or no device: that is a failed creation.
  IDirect3DDevice9* device = renderDevice_ != nullptr ? renderDevice_->GetDevice() : nullptr;
  if (device != nullptr)
    device->CreateTexture(static_cast<UINT>(width_), static_cast<UINT>(height_), 1, D3DUSAGE_DYNAMIC,
                          D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &m_pTexture, nullptr);
  // Failure is judged by m_pTexture still being null, which also covers a missing device.
  if (m_pTexture == nullptr) {
    hostEngine->InfoMessage("CustomTexture failed reload");
    return;
  }
  hostEngine->InfoMessage("CustomTexture reloaded");
  textureCreated_ = true;
}

void DynamicImageBuffer::PreUpdate(int width, int height) {
  if (width <= kSmallestSide) width = kSmallestSide;
  if (height <= kSmallestSide) height = kSmallestSide;
  bool changed = false;
  if (m_pTexture != nullptr) {
    D3DSURFACE_DESC desc{};
    m_pTexture->GetLevelDesc(0, &desc);
    if (desc.Width != static_cast<UINT>(width) || desc.Height != static_cast<UINT>(height)) changed = true;
  }
  // The size also counts as changed when the stored width_ and height_ differ from the clamped
  // request, even if no texture exists yet.
  if (width_ != width || height_ != height) changed = true;
  if (!textureCreated_ || GetTexture() == nullptr || changed) {
    // width_ and height_ are stored before Init, which reads them.
    width_ = width;
    height_ = height;
    InvalidateDeviceObjects();
    Init();
  }
  if (GetTexture() == nullptr) hostEngine->ErrorMessage("CustomTexture tried to init, but is still NULL");
}

void DynamicImageBuffer::SetValidPixelStatus(float status) { validationStatus_ = status; }
float DynamicImageBuffer::GetValidationStatus() { return validationStatus_; }

TEXTUREBUFFER* DynamicImageBuffer::OpenBuffer(int width, int height) {
  try {
    PreUpdate(width, height);
    // An open buffer is closed first, so the lock below is the only one on the surface.
    if (bufferOpen_) CloseBuffer();
    if (m_pTexture == nullptr || bufferOpen_ || !textureCreated_) return nullptr;
    D3DLOCKED_RECT locked{};
    // A discard lock does not keep the earlier contents, so the writer must fill every row it
    // needs.
    if (m_pTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD) != D3D_OK) return nullptr;
    // A device that made the texture smaller than asked would have the writer
    // write past the locked surface.
    D3DSURFACE_DESC desc{};
    m_pTexture->GetLevelDesc(0, &desc);
    // The check uses the caller's size before clamping: for 4 × 100 the texture is 32 × 100 and
    // the buffer opens, while 300 × 200 on a 256-pixel device is refused and logged.
    if (static_cast<std::int64_t>(desc.Width) < width || static_cast<std::int64_t>(desc.Height) < height) {
      m_pTexture->UnlockRect(0);
      hostEngine->ErrorMessage(("CustomTexture is " + std::to_string(desc.Width) + " x " +
                                std::to_string(desc.Height) + ", smaller than the " + std::to_string(width) +
                                " x " + std::to_string(height) + " asked for; the buffer stays closed")
                                   .c_str());
      return nullptr;
    }
    // buffer_ is allocated once and reused; its pixels and pitch are set again on every open.
    if (buffer_ == nullptr) buffer_ = new (std::nothrow) TEXTUREBUFFER;
    if (buffer_ == nullptr) {
      m_pTexture->UnlockRect(0);
      return nullptr;
    }
    buffer_->pixels = static_cast<char*>(locked.pBits);
    buffer_->pitch = locked.Pitch;
    bufferOpen_ = true;
    return buffer_;
  } catch (...) {
    hostEngine->ErrorMessage("DynamicImageBuffer: out of memory opening the buffer");
    return nullptr;
  }
}

void DynamicImageBuffer::CloseBuffer() {
  // Does nothing unless a buffer is open, so it can be called twice.
  if (m_pTexture != nullptr && bufferOpen_) {
    m_pTexture->UnlockRect(0);
    bufferOpen_ = false;
  }
}
