// D3DX 9 fonts and sprites over real faces: fontconfig finds a face by name,
// FreeType measures and rasterises it, and the glyphs are blended into the
// software device's back buffer. Fonts and sprites are reference counted and
// hold a reference to their device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/api.h"
#include "d3d9/device.h"
#include "windows/last_error.h"
#include "windows/win_types.h"

using D3DCOLOR = std::uint32_t;

// DrawText format flags (the Windows values).
constexpr DWORD DT_TOP = 0x0;
constexpr DWORD DT_LEFT = 0x0;
constexpr DWORD DT_CENTER = 0x1;
constexpr DWORD DT_RIGHT = 0x2;
constexpr DWORD DT_VCENTER = 0x4;
constexpr DWORD DT_BOTTOM = 0x8;
constexpr DWORD DT_NOCLIP = 0x100;
constexpr DWORD DT_CALCRECT = 0x400;

constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLEARTYPE_QUALITY = 5;
constexpr UINT FW_NORMAL = 400;

constexpr DWORD D3DXSPRITE_ALPHABLEND = 0x10;

// DrawText's last-error code on a lost device (besides ERROR_INVALID_PARAMETER
// and ERROR_NOT_ENOUGH_MEMORY).
constexpr DWORD ERROR_NOT_READY = 21;

// The cell height of a font created with height 0.
constexpr int kD3DXDefaultFontHeight = 16;

namespace kd3d9 {
class FontFace;
struct GlyphBatch;
}  // namespace kd3d9

class ID3DXSprite;

class KD3D9_API ID3DXFont {
 public:
  ULONG AddRef();
  ULONG Release();

  // Wide DrawText. count -1 takes the text up to its terminator; no count
  // reads past a terminator. Returns the text's height in pixels, 0 on
  // failure (GetLastError then tells why). With DT_CALCRECT nothing is drawn
  // and rect's right and bottom are moved to the text's extent.
  INT DrawText(ID3DXSprite* sprite, const char16_t* text, INT count, RECT* rect, DWORD format, D3DCOLOR color);

  // ---- Software side.
  // The face file fontconfig chose, its family, and the metrics in pixels.
  const std::string& FaceFile() const;
  const std::string& FaceFamily() const;
  const std::string& RequestedFace() const { return requestedFace_; }
  INT RequestedHeight() const { return requestedHeight_; }
  int LineHeight() const;
  int Ascent() const;
  // The hinted advance of one character, in pixels.
  int Advance(char32_t c);

 private:
  friend HRESULT D3DXCreateFont(IDirect3DDevice9*, INT, UINT, UINT, UINT, BOOL, DWORD, DWORD, DWORD, DWORD,
                                const char*, ID3DXFont**);
  ID3DXFont(IDirect3DDevice9* device, std::shared_ptr<kd3d9::FontFace> face, std::string requestedFace,
            INT requestedHeight);
  ~ID3DXFont();
  ID3DXFont(const ID3DXFont&) = delete;
  ID3DXFont& operator=(const ID3DXFont&) = delete;

  IDirect3DDevice9* device_;
  std::shared_ptr<kd3d9::FontFace> face_;
  std::string requestedFace_;
  INT requestedHeight_;
  ULONG refs_ = 1;
};

class KD3D9_API ID3DXSprite {
 public:
  ULONG AddRef();
  ULONG Release();
  // Glyphs drawn through the sprite between Begin and End reach the back
  // buffer at End, in the order drawn.
  HRESULT Begin(DWORD flags);
  HRESULT End();

  // ---- Software side.
  bool InBegin() const { return begun_; }
  DWORD BeginFlags() const { return flags_; }
  // Takes a batch of glyphs to blend at End; false outside Begin/End.
  bool Queue(kd3d9::GlyphBatch batch);

 private:
  friend HRESULT D3DXCreateSprite(IDirect3DDevice9*, ID3DXSprite**);
  explicit ID3DXSprite(IDirect3DDevice9* device);
  ~ID3DXSprite();
  ID3DXSprite(const ID3DXSprite&) = delete;
  ID3DXSprite& operator=(const ID3DXSprite&) = delete;

  IDirect3DDevice9* device_;
  ULONG refs_ = 1;
  bool begun_ = false;
  DWORD flags_ = 0;
  std::vector<kd3d9::GlyphBatch> queued_;
};

// ANSI form. The face is found by name (fontconfig's default sans face when
// it has none of that name); height > 0 is the cell height, < 0 the
// character height, 0 a default height. Fails on a lost device, a device
// told to fail, or when no face can be loaded at all.
KD3D9_API HRESULT D3DXCreateFont(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mipLevels,
                                 BOOL italic, DWORD charSet, DWORD outputPrecision, DWORD quality,
                                 DWORD pitchAndFamily, const char* faceName, ID3DXFont** font);
KD3D9_API HRESULT D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite);
