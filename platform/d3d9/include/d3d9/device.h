// A software Direct3D 9 device: vertex and index buffers in memory, the
// lost/reset cycle, and a record of what each frame drew instead of pixels.
// Objects are reference counted as Direct3D's are (AddRef/Release; the last
// Release frees them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/api.h"
#include "d3d9/types.h"

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_PSIZE = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX1 = 0x100;

enum D3DPOOL : std::uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };

enum D3DFORMAT : std::uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_VERTEXDATA = 100,
  D3DFMT_INDEX16 = 101,
  D3DFMT_INDEX32 = 102,
};

enum D3DRESOURCETYPE : std::uint32_t { D3DRTYPE_VERTEXBUFFER = 6, D3DRTYPE_INDEXBUFFER = 7 };

enum D3DPRIMITIVETYPE : std::uint32_t {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
};

enum D3DTRANSFORMSTATETYPE : std::uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };

struct D3DVERTEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
  DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  INT Windowed;
};

// Bytes of one vertex of an FVF layout (two floats per texture set); 0 for
// a layout without a position.
KD3D9_API UINT D3DXGetFVFVertexSize(DWORD fvf);

namespace kd3d9 {
struct DeviceShared;
struct TextState;
}

// A lock as the buffer last saw it; tests read these back.
struct KD3D9_API D3DLockRecord {
  UINT offset = 0;
  UINT size = 0;
  DWORD flags = 0;
};

namespace kd3d9 {

// What vertex and index buffers have in common: the bytes, the reference
// count, default-pool accounting and locking.
class KD3D9_API BufferCore {
 public:
  ULONG AddRef();
  // size 0 locks from offset to the end. D3DLOCK_DISCARD needs a dynamic buffer.
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT Unlock();

  // Software side: the bytes, and how the buffer has been locked.
  const std::uint8_t* Data() const { return bytes_.data(); }
  UINT Length() const { return static_cast<UINT>(bytes_.size()); }
  DWORD Usage() const { return usage_; }
  bool Locked() const { return lockDepth_ > 0; }
  std::uint64_t LockCount() const { return lockCount_; }
  const D3DLockRecord& LastLock() const { return lastLock_; }

 protected:
  BufferCore(std::shared_ptr<DeviceShared> shared, UINT length, DWORD usage, D3DPOOL pool);
  ~BufferCore();
  BufferCore(const BufferCore&) = delete;
  BufferCore& operator=(const BufferCore&) = delete;

  // The references left once this one is dropped.
  ULONG DropRef() { return --refs_; }
  D3DPOOL Pool() const { return pool_; }

 private:
  std::shared_ptr<DeviceShared> shared_;
  std::vector<std::uint8_t> bytes_;
  DWORD usage_;
  D3DPOOL pool_;
  ULONG refs_ = 1;
  int lockDepth_ = 0;
  std::uint64_t lockCount_ = 0;
  D3DLockRecord lastLock_;
};

// Adds Release, which must free the buffer as its own type.
template <class Self>
class Buffer : public BufferCore {
 public:
  ULONG Release() {
    const ULONG left = DropRef();
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  using BufferCore::BufferCore;
};

}  // namespace kd3d9

class KD3D9_API IDirect3DVertexBuffer9 : public kd3d9::Buffer<IDirect3DVertexBuffer9> {
 public:
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) const;
  DWORD FVF() const { return fvf_; }

 private:
  friend class IDirect3DDevice9;
  friend class kd3d9::Buffer<IDirect3DVertexBuffer9>;
  IDirect3DVertexBuffer9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT length, DWORD usage, DWORD fvf,
                         D3DPOOL pool);
  ~IDirect3DVertexBuffer9() = default;

  DWORD fvf_;
};

class KD3D9_API IDirect3DIndexBuffer9 : public kd3d9::Buffer<IDirect3DIndexBuffer9> {
 public:
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) const;
  D3DFORMAT Format() const { return format_; }
  // Entries held (2 or 4 bytes each by the format).
  UINT Count() const;
  // Entry i widened to 32 bits; i must be below Count().
  std::uint32_t At(UINT i) const;

 private:
  friend class IDirect3DDevice9;
  friend class kd3d9::Buffer<IDirect3DIndexBuffer9>;
  IDirect3DIndexBuffer9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT length, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool);
  ~IDirect3DIndexBuffer9() = default;

  D3DFORMAT format_;
};

// One draw call as the device accepted it. The buffers are held (AddRef'd)
// until the record is dropped, so their bytes can be read after the frame.
struct KD3D9_API D3DDrawRecord {
  D3DDrawRecord() = default;
  D3DDrawRecord(const D3DDrawRecord& other);
  D3DDrawRecord& operator=(const D3DDrawRecord& other);
  ~D3DDrawRecord();

  std::string label;  // what the drawing code called itself (SetDrawLabel)
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  DWORD fvf = 0;
  UINT stride = 0;
  UINT streamOffset = 0;
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DIndexBuffer9* indices = nullptr;  // null for DrawPrimitive
  INT baseVertex = 0;
  UINT minVertex = 0;
  UINT numVertices = 0;
  UINT start = 0;  // first index (indexed) or first vertex
  UINT primitiveCount = 0;
  D3DXMATRIX world{};
};

class KD3D9_API IDirect3DDevice9 {
 public:
  // A new device holds one reference.
  static IDirect3DDevice9* CreateSoftwareDevice();

  ULONG AddRef();
  ULONG Release();

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle);
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* sharedHandle);

  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer);
  HRESULT SetFVF(DWORD fvf);
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DXMATRIX* matrix);
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DXMATRIX* matrix) const;

  HRESULT BeginScene();
  HRESULT EndScene();
  HRESULT Present(const void* sourceRect, const void* destRect, void* window, const void* dirtyRegion);
  // Every index (plus the base vertex) must name a vertex of the stream's buffer.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minVertex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount);
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);

  HRESULT TestCooperativeLevel() const;
  // Fails while a default-pool resource is still alive, as Direct3D's does.
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters);

  // ---- Software side: what tests and the host use in place of a driver.
  // Loses the device: draws and Present fail, creation fails, and it stays
  // lost until Reset succeeds. Drops the frame's draw records.
  void SimulateDeviceLoss();
  bool IsLost() const;
  // While blocked, a lost device cannot be reset (TestCooperativeLevel gives DEVICELOST).
  void SetResetBlocked(bool blocked);
  // Makes every buffer creation fail with D3DERR_OUTOFVIDEOMEMORY.
  void SetFailCreation(bool fail);
  // Fills a buffer with 0xCD on every discard lock, so stale bytes show.
  void SetPoisonOnDiscard(bool poison);
  // Names the draws that follow, until the next call.
  void SetDrawLabel(std::string label);

  // The draws since the scene in progress (or the last one) began.
  const std::vector<D3DDrawRecord>& FrameDraws() const;
  bool InScene() const;
  std::uint64_t PresentCount() const;
  std::uint64_t RejectedDrawCount() const;
  std::size_t LiveDefaultPoolResources() const;

  // ---- Fonts, sprites and the back buffer (back_buffer.h, font.h).
  // Clears the back buffer (D3DCLEAR_TARGET) to color; rects must be null.
  HRESULT Clear(DWORD count, const void* rects, DWORD flags, std::uint32_t color, float z, DWORD stencil);
  kd3d9::TextState& Text();

 private:
  IDirect3DDevice9();
  ~IDirect3DDevice9();
  IDirect3DDevice9(const IDirect3DDevice9&) = delete;
  IDirect3DDevice9& operator=(const IDirect3DDevice9&) = delete;
  void ClearStreams();
  // The stream's own stride, else the FVF's.
  UINT DrawStride() const;
  // Vertices a draw may read from the stream; 0 with no buffer, a locked
  // one, or an offset past its end.
  UINT StreamVertices() const;
  // A record of a draw from the stream, holding its buffer.
  D3DDrawRecord StreamDraw(D3DPRIMITIVETYPE type, UINT start, UINT primitiveCount) const;
  HRESULT Reject();
  HRESULT Record(D3DDrawRecord record);

  std::shared_ptr<kd3d9::DeviceShared> shared_;
  ULONG refs_ = 1;
  IDirect3DVertexBuffer9* stream_ = nullptr;
  UINT streamOffset_ = 0;
  UINT streamStride_ = 0;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  DWORD fvf_ = 0;
  D3DXMATRIX world_{};
  D3DXMATRIX view_{};
  D3DXMATRIX projection_{};
  bool inScene_ = false;
  bool resetBlocked_ = false;
  std::uint64_t presents_ = 0;
  std::uint64_t rejected_ = 0;
  std::string label_;
  std::vector<D3DDrawRecord> draws_;
  std::shared_ptr<kd3d9::TextState> text_;  // made on first use
};
