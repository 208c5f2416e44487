// Textures of the software device: one level of 32-bit pixels in memory,
// rows a pitch apart that is larger than 4 x width, so a writer that assumes
// tight rows shows. Reference counted, default-pool accounted and lost with
// the device as its buffers are.
#pragma once

#include <cstdint>
#include <memory>

#include "d3d9/device.h"

struct RECT;

constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = static_cast<D3DRESOURCETYPE>(1);
constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = static_cast<D3DRESOURCETYPE>(3);

enum D3DMULTISAMPLE_TYPE : std::uint32_t { D3DMULTISAMPLE_NONE = 0 };

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};

enum D3DXIMAGE_FILEFORMAT : std::uint32_t { D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3 };

struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

class KD3D9_API IDirect3DTexture9 : public kd3d9::Buffer<IDirect3DTexture9> {
 public:
  DWORD GetLevelCount() const { return 1; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
  // Only level 0, the whole surface (rect null), once at a time.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect(UINT level);

  // ---- Software side.
  UINT Width() const { return width_; }
  UINT Height() const { return height_; }
  INT Pitch() const { return pitch_; }
  D3DFORMAT Format() const { return format_; }
  const std::uint8_t* Pixels() const { return Data(); }
  // Completed lock/unlock pairs, so a reader can tell a texture was written.
  std::uint64_t UnlockCount() const { return unlocks_; }
  // Unique to this texture in the process: a texture made later never has it,
  // even where it takes a released one's address.
  std::uint64_t Serial() const { return serial_; }

 private:
  friend class IDirect3DDevice9;
  friend class kd3d9::Buffer<IDirect3DTexture9>;
  IDirect3DTexture9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT width, UINT height, DWORD usage,
                    D3DFORMAT format, D3DPOOL pool);
  ~IDirect3DTexture9() = default;

  std::shared_ptr<kd3d9::DeviceShared> shared_;
  UINT width_;
  UINT height_;
  INT pitch_;
  D3DFORMAT format_;
  std::uint64_t unlocks_ = 0;
  std::uint64_t serial_;
};

// A default-pool X8R8G8B8 texture holding a PNG file's pixels; D3D_OK, or an
// error with *texture null when the file cannot be read or the device
// cannot make the texture.
KD3D9_API HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path,
                                             IDirect3DTexture9** texture);
