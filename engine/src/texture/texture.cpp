/*
 * Wraps a Direct3D 9 texture as a channel. It loads the texture from a file through D3DX and
 * remembers the path, so the texture can be made again after the device drops it. It also holds
 * the settings that its getters return. A copy takes every setting but never the texture itself,
 * so each object releases only its own reference. InvalidateDeviceObjects drops the texture, and
 * RestoreTexture or ReloadTexture bring it back from the stored path.
 */
#include "kestrum/texture.h"

#include <cstring>
#include <vector>

#include "registry/builtin_types.h"

Zel_DX8_Texture::Zel_DX8_Texture() = default;

// The copy starts without a texture, so two objects never release the same COM reference. It can
// load its own from file_.
Zel_DX8_Texture::Zel_DX8_Texture(const Zel_DX8_Texture& other)
    : Zel_DX8_D3DDeviceUse(other),
      m_pTexture(nullptr),
      desiredWidth_(other.desiredWidth_),
      desiredHeight_(other.desiredHeight_),
      mipLevels_(other.mipLevels_),
      public_(other.public_),
      forceArgb_(other.forceArgb_),
      normalMap_(other.normalMap_),
      normalMapType_(other.normalMapType_),
      compression_(other.compression_),
      alphaOnMipmap_(other.alphaOnMipmap_),
      file_(other.file_),
      info_(other.info_) {}

// Releases its own texture before taking the other's settings. The other's texture is not shared,
// so the result has none until it reloads.
Zel_DX8_Texture& Zel_DX8_Texture::operator=(const Zel_DX8_Texture& other) {
  if (this != &other) {
    Zel_DX8_D3DDeviceUse::operator=(other);
    Zel_DX8_Texture::Release();
    desiredWidth_ = other.desiredWidth_;
    desiredHeight_ = other.desiredHeight_;
    mipLevels_ = other.mipLevels_;
    public_ = other.public_;
    forceArgb_ = other.forceArgb_;
    normalMap_ = other.normalMap_;
    normalMapType_ = other.normalMapType_;
    compression_ = other.compression_;
    alphaOnMipmap_ = other.alphaOnMipmap_;
    file_ = other.file_;
    info_ = other.info_;
  }
  return *this;
}

// The qualified call always runs this class's Release, whatever a derived class overrides.
Zel_DX8_Texture::~Zel_DX8_Texture() { Zel_DX8_Texture::Release(); }

bool Zel_DX8_Texture::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }
bool Zel_DX8_Texture::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

// Only the texture goes: file_ stays so RestoreTexture can load it again once the device is back.
void Zel_DX8_Texture::InvalidateDeviceObjects() { Zel_DX8_Texture::Release(); }

void Zel_DX8_Texture::Release() {
  if (m_pTexture != nullptr) m_pTexture->Release();
  // Nulling the pointer makes a second Release, for example from the destructor after
  // InvalidateDeviceObjects, do nothing.
  m_pTexture = nullptr;
}

void Zel_DX8_Texture::SetTexture(int) {}

// The old texture is released and the path recorded before any check, so even a failed load leaves
// file_ set for a later retry.
bool Zel_DX8_Texture::LoadTextureFromFile(char* path) {
  Zel_DX8_Texture::Release();
  file_ = path != nullptr ? path : "";
  info_ = D3DXIMAGE_INFO{};
  IDirect3DDevice9* device = kestrum::DeviceOf(hostEngine);
  // With no device or an empty path, the call fails and leaves no texture and a cleared info.
  if (device == nullptr || file_.empty()) return false;
  if (D3DXCreateTextureFromFileA(device, file_.c_str(), &m_pTexture) != D3D_OK) return false;
  // The info and the desired size come from the loaded texture, with a fixed format and PNG as the
  // file type. A 256×128 image sets the desired size to 256 and 128.
  info_ = D3DXIMAGE_INFO{m_pTexture->Width(), m_pTexture->Height(), 1, 1, D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
                         D3DXIFF_PNG};
  desiredWidth_ = static_cast<int>(m_pTexture->Width());
  desiredHeight_ = static_cast<int>(m_pTexture->Height());
  return true;
}

bool Zel_DX8_Texture::LoadTextureFromMemory(char*, int) { return false; }
bool Zel_DX8_Texture::LoadTextureFromMemoryAndCopyBuffer(char*, int) { return false; }
void Zel_DX8_Texture::SetMipMapLevels(int levels) { mipLevels_ = levels; }
int Zel_DX8_Texture::GetMipMapLevels() { return mipLevels_; }

D3DSURFACE_DESC Zel_DX8_Texture::GetTextureDescription(int level) {
  D3DSURFACE_DESC desc;
  std::memset(&desc, 0, sizeof desc);
  // With no texture or a negative level, the description stays all zero.
  if (m_pTexture != nullptr && level >= 0) m_pTexture->GetLevelDesc(static_cast<UINT>(level), &desc);
  return desc;
}

HRESULT Zel_DX8_Texture::LockTexture(int level, D3DLOCKED_RECT& locked) {
  // A successful lock must be paired with UnlockTexture for the same level.
  if (m_pTexture == nullptr || level < 0) return D3DERR_INVALIDCALL;
  return m_pTexture->LockRect(static_cast<UINT>(level), &locked, nullptr, 0);
}

void Zel_DX8_Texture::UnlockTexture(int level) {
  if (m_pTexture != nullptr && level >= 0) m_pTexture->UnlockRect(static_cast<UINT>(level));
}

bool Zel_DX8_Texture::GetIfValidTexture() { return m_pTexture != nullptr; }
void Zel_DX8_Texture::SetDesiredHeight(int height) { desiredHeight_ = height; }
void Zel_DX8_Texture::SetDesiredWidth(int width) { desiredWidth_ = width; }
int Zel_DX8_Texture::GetDesiredHeight() { return desiredHeight_; }
int Zel_DX8_Texture::GetDesiredWidth() { return desiredWidth_; }

void Zel_DX8_Texture::RestoreTexture() {
  // Reloads only a texture that was dropped and whose path is known. A texture that is still
  // present is kept.
  if (m_pTexture == nullptr && !file_.empty()) ReloadTexture();
}

Zel_DX8_Texture* Zel_DX8_Texture::CreateTumbNailTexture(int, int) { return nullptr; }
bool Zel_DX8_Texture::AddAlphaTexture(Zel_DX8_Texture*) { return false; }
bool Zel_DX8_Texture::CopyOurselvesIntoTexture(Zel_DX8_Texture*, bool) { return false; }
void Zel_DX8_Texture::CheckAplhaRefresh() {}
bool Zel_DX8_Texture::GetIfPublicTexture() { return public_; }
void Zel_DX8_Texture::SetIfPublicTexture(bool isPublic) { public_ = isPublic; }
void Zel_DX8_Texture::SetForceARGB(bool force) { forceArgb_ = force; }
IDirect3DTexture9* Zel_DX8_Texture::GetTexture() { return m_pTexture; }
void Zel_DX8_Texture::SetIsNormalMap(bool isNormalMap) { normalMap_ = isNormalMap; }
bool Zel_DX8_Texture::GetIsNormalMap() { return normalMap_; }
void Zel_DX8_Texture::SetNormalMapType(int type) { normalMapType_ = type; }
int Zel_DX8_Texture::GetNormalMapType() { return normalMapType_; }
void Zel_DX8_Texture::CreateNormalMap() {}
char* Zel_DX8_Texture::GetTextureBuffer() { return nullptr; }
int Zel_DX8_Texture::GetBufferSize() { return 0; }
void Zel_DX8_Texture::SetUseTextureCompression(bool use) { compression_ = use; }
bool Zel_DX8_Texture::GetUseTextureCompression() { return compression_; }
bool Zel_DX8_Texture::LoadALphaFromFile(char*) { return false; }
bool Zel_DX8_Texture::AddAlphaFromInternalBuffer(char*, int) { return false; }
bool Zel_DX8_Texture::GetIfUseBufferAlpha() { return false; }
void Zel_DX8_Texture::ClearUseBufferAlpha() {}
void Zel_DX8_Texture::SetUseAlphaOnMipmap(bool use) { alphaOnMipmap_ = use; }
bool Zel_DX8_Texture::GetUseAlphaOnMipmap() { return alphaOnMipmap_; }
void Zel_DX8_Texture::CheckBufferUpdate() {}
D3DXIMAGE_INFO Zel_DX8_Texture::GetOriginalImageInfo() { return info_; }

void Zel_DX8_Texture::ReloadTexture() {
  if (file_.empty()) return;
  // file_ cannot be passed directly, because the parameter is a mutable char* and
  // LoadTextureFromFile reassigns file_ from that very pointer.
  std::vector<char> path(file_.begin(), file_.end());
  path.push_back('\0');
  LoadTextureFromFile(path.data());
}
