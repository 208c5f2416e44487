// The texture base of the engine's texture channels, the pixel-buffer record
// a writer fills, and the texture-status channel ("CustomTexture").
#pragma once

#include <string>

#include "d3d9/texture.h"
#include "kestrum/device_use.h"

namespace kestrum {
constexpr GUID kTextureBaseGuid = MakeGuid("BC052C38-2D5D-4F0C-A0CA-654D0AFC584A");
constexpr GUID kImageSourceGuid = MakeGuid("73D93ADD-1483-4EC7-89FB-A8CBB8016074");
constexpr const char* kImageSourceTypeName = "CustomTexture";
}  // namespace kestrum

// A locked texture's pixels as a writer receives them.
struct TEXTUREBUFFER {
  char* pixels;         // first byte of row 0 of level 0
  std::int32_t pitch;   // bytes from one row's start to the next
};

// A Direct3D texture with a desired size. The engine draws what m_pTexture
// holds; the texture is the base's to release (destructor, Release, device loss).
class KESTRUM_API Zel_DX8_Texture : public Zel_DX8_D3DDeviceUse {
 public:
  Zel_DX8_Texture();
  // A copy takes the settings, never the other's texture.
  Zel_DX8_Texture(const Zel_DX8_Texture& other);
  Zel_DX8_Texture& operator=(const Zel_DX8_Texture& other);
  ~Zel_DX8_Texture() override;

  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  // Releases the texture; a file-loaded one comes back with RestoreTexture.
  void InvalidateDeviceObjects() override;

  virtual void Release();
  virtual void SetTexture(int stage);
  // A PNG file through the engine's device; false leaves no texture.
  virtual bool LoadTextureFromFile(char* path);
  virtual bool LoadTextureFromMemory(char* data, int size);
  virtual bool LoadTextureFromMemoryAndCopyBuffer(char* data, int size);
  virtual void SetMipMapLevels(int levels);
  virtual int GetMipMapLevels();
  // Zero-filled for a missing texture or level.
  virtual D3DSURFACE_DESC GetTextureDescription(int level);
  virtual HRESULT LockTexture(int level, D3DLOCKED_RECT& locked);
  virtual void UnlockTexture(int level);
  virtual bool GetIfValidTexture();
  virtual void SetDesiredHeight(int height);
  virtual void SetDesiredWidth(int width);
  virtual int GetDesiredHeight();
  virtual int GetDesiredWidth();
  // Reloads a file-loaded texture after the device came back.
  virtual void RestoreTexture();
  virtual Zel_DX8_Texture* CreateTumbNailTexture(int width, int height);
  virtual bool AddAlphaTexture(Zel_DX8_Texture* alpha);
  virtual bool CopyOurselvesIntoTexture(Zel_DX8_Texture* target, bool stretch);
  virtual void CheckAplhaRefresh();
  virtual bool GetIfPublicTexture();
  virtual void SetIfPublicTexture(bool isPublic);
  virtual void SetForceARGB(bool force);
  virtual IDirect3DTexture9* GetTexture();
  virtual void SetIsNormalMap(bool isNormalMap);
  virtual bool GetIsNormalMap();
  virtual void SetNormalMapType(int type);
  virtual int GetNormalMapType();
  virtual void CreateNormalMap();
  virtual char* GetTextureBuffer();
  virtual int GetBufferSize();
  virtual void SetUseTextureCompression(bool use);
  virtual bool GetUseTextureCompression();
  virtual bool LoadALphaFromFile(char* path);
  virtual bool AddAlphaFromInternalBuffer(char* data, int size);
  virtual bool GetIfUseBufferAlpha();
  virtual void ClearUseBufferAlpha();
  virtual void SetUseAlphaOnMipmap(bool use);
  virtual bool GetUseAlphaOnMipmap();
  virtual void CheckBufferUpdate();
  virtual D3DXIMAGE_INFO GetOriginalImageInfo();
  // Loads the file again (RestoreTexture does it after a device loss).
  virtual void ReloadTexture();

 protected:
  IDirect3DTexture9* m_pTexture = nullptr;

 private:
  int desiredWidth_ = 0;
  int desiredHeight_ = 0;
  int mipLevels_ = 1;
  bool public_ = false;
  bool forceArgb_ = false;
  bool normalMap_ = false;
  int normalMapType_ = 0;
  bool compression_ = false;
  bool alphaOnMipmap_ = false;
  std::string file_;  // the PNG the texture came from, empty for none
  D3DXIMAGE_INFO info_{};
};

// The texture-status channel: a texture loaded from a PNG file that the
// project names. Its status is 1 while the texture is on the device, 0 after
// a device loss until it is loaded again, and -1 when the file cannot be read.
class KESTRUM_API Zel_ImageSourceChannel : public Zel_DX8_Texture {
 public:
  Zel_ImageSourceChannel();
  void CallChannel() override;

  virtual void ImageSourceReserved61();
  virtual void ImageSourceReserved62();
  virtual void ImageSourceReserved63();
  virtual void ImageSourceReserved64();
  virtual float GetValidationStatus();

  // The file (UTF-8 path; relative to the working folder); loads it at once.
  void SetFile(const std::string& path);
  const std::string& File() const { return path_; }

 private:
  void Load();
  std::string path_;
  bool unreadable_ = false;
};
