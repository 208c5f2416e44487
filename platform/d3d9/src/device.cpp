/*
 * Implements a Direct3D 9 style device in memory: vertex buffers, index buffers and textures are
 * created against a DeviceShared block that holds the lost flag, the failure switches and the
 * count of live default-pool resources. Buffers keep their bytes in a vector and count their
 * locks. Draw calls check the bound stream and indices against the requested range and count each
 * rejected draw; accepted draws become D3DDrawRecords that hold references to their buffers.
 * BeginScene, Reset and SimulateDeviceLoss drop those records. Reset succeeds only once no
 * default-pool resource is alive, so callers must release such buffers before resetting a lost
 * device.
 */
#include "d3d9/device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "d3d9/math.h"
#include "d3d9/texture.h"
#include "device_shared.h"


namespace {

// Indices a draw of this many primitives reads; 0 for an unknown type.
std::uint64_t ElementsFor(D3DPRIMITIVETYPE type, UINT primitives) {
  // The count is widened to 64 bits so 3 * n cannot wrap: 0xFFFFFFFF triangles need about 12.9
  // billion indices, which fits.
  const std::uint64_t n = primitives;
  switch (type) {
    case D3DPT_POINTLIST:
      return n;
    case D3DPT_LINELIST:
      return 2 * n;
    case D3DPT_LINESTRIP:
      // Each strip segment after the first adds one vertex, so 3 lines read 4 vertices.
      return n + 1;
    case D3DPT_TRIANGLELIST:
      return 3 * n;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      // The first triangle takes 3 vertices and each later one adds 1, so 2 triangles read 4.
      return n + 2;
  }
  // Both draw calls reject a draw whose count comes back 0.
  return 0;
}

// What creating either kind of buffer checks first; make allocates it.
template <class Buffer, class Make>
HRESULT CreateBuffer(const kd3d9::DeviceShared& shared, bool valid, Buffer** buffer, Make make) {
  // A null out pointer fails before anything is written.
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // *buffer is already null, so every failure from here on leaves the caller holding no object.
  if (!valid) return D3DERR_INVALIDCALL;
  // Loss is checked before the forced-failure switch, so a lost device reports DEVICELOST even
  // while creation failures are switched on.
  if (shared.lost) return D3DERR_DEVICELOST;
  if (shared.failCreation) return D3DERR_OUTOFVIDEOMEMORY;
  try {
    *buffer = make();
  } catch (const std::bad_alloc&) {
    // Only allocation failure is caught; *buffer stays null.
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// Checks a lock's range against a buffer length; size 0 means "to the end".
bool LockRange(std::size_t length, UINT offset, UINT size, UINT* lockedSize) {
  // An offset equal to the length passes; with size 0 it locks 0 bytes.
  if (offset > length) return false;
  if (size == 0) {
    *lockedSize = static_cast<UINT>(length - offset);
    return true;
  }
  // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with size 0x20 would come to
  // 0x10 in 32 bits and pass.
  if (static_cast<std::uint64_t>(offset) + size > length) return false;
  *lockedSize = size;
  return true;
}

}  // namespace

// Returns 0 when neither position flag is set; DrawStride then yields 0 and every draw on that
// stream is rejected. XYZ | DIFFUSE with one texture set gives 12 + 4 + 8 = 24 bytes.
UINT D3DXGetFVFVertexSize(DWORD fvf) {
  UINT size = 0;
  if (fvf & D3DFVF_XYZRHW) {
    size += 16;
  } else if (fvf & D3DFVF_XYZ) {
    size += 12;
  } else {
    return 0;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  // Each texture set counts 8 bytes, whatever size bits the FVF carries.
  size += 8 * ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  return size;
}

// ---- buffers

namespace kd3d9 {

// Default-pool buffers are counted in the shared block so Reset can see them even after the device
// that made them is gone.
BufferCore::BufferCore(std::shared_ptr<DeviceShared> shared, UINT length, DWORD usage, D3DPOOL pool)
    : shared_(std::move(shared)), bytes_(length), usage_(usage), pool_(pool) {
  if (pool_ == D3DPOOL_DEFAULT) ++shared_->liveDefaultPool;
}

BufferCore::~BufferCore() {
  if (pool_ == D3DPOOL_DEFAULT) --shared_->liveDefaultPool;
}

ULONG BufferCore::AddRef() { return ++refs_; }

// Locks may nest; lockDepth_ counts open locks and lockCount_ counts every successful lock.
HRESULT BufferCore::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (data == nullptr) return D3DERR_INVALIDCALL;
  *data = nullptr;
  UINT lockedSize = 0;
  if (!LockRange(bytes_.size(), offset, size, &lockedSize)) return D3DERR_INVALIDCALL;
  // Discard is refused on buffers created without DYNAMIC usage.
  if ((flags & D3DLOCK_DISCARD) && !(usage_ & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  // The whole buffer is overwritten, not just the locked range.
  if ((flags & D3DLOCK_DISCARD) && shared_->poisonOnDiscard && !bytes_.empty())
    std::memset(bytes_.data(), 0xCD, bytes_.size());
  ++lockDepth_;
  ++lockCount_;
  // The requested size is kept as given, so a size of 0 is recorded as 0, not as the resolved
  // length.
  lastLock_ = D3DLockRecord{offset, size, flags};
  *data = bytes_.data() + offset;
  return D3D_OK;
}

HRESULT BufferCore::Unlock() {
  // Unlocking without an open lock fails, so the depth never drops below 0.
  if (lockDepth_ == 0) return D3DERR_INVALIDCALL;
  --lockDepth_;
  return D3D_OK;
}

}  // namespace kd3d9

IDirect3DVertexBuffer9::IDirect3DVertexBuffer9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT length,
                                               DWORD usage, DWORD fvf, D3DPOOL pool)
    : Buffer(std::move(shared), length, usage, pool), fvf_(fvf) {}

HRESULT IDirect3DVertexBuffer9::GetDesc(D3DVERTEXBUFFER_DESC* desc) const {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, Usage(), Pool(), Length(), fvf_};
  return D3D_OK;
}

IDirect3DIndexBuffer9::IDirect3DIndexBuffer9(std::shared_ptr<kd3d9::DeviceShared> shared, UINT length, DWORD usage,
                                             D3DFORMAT format, D3DPOOL pool)
    : Buffer(std::move(shared), length, usage, pool), format_(format) {}

HRESULT IDirect3DIndexBuffer9::GetDesc(D3DINDEXBUFFER_DESC* desc) const {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, Usage(), Pool(), Length()};
  return D3D_OK;
}

// A length that is not a whole number of indices is truncated: 7 bytes of 16-bit indices count as
// 3.
UINT IDirect3DIndexBuffer9::Count() const { return Length() / (format_ == D3DFMT_INDEX16 ? 2 : 4); }

// At checks no bounds; callers must keep i below Count(). memcpy reads the value whatever the
// alignment of the byte vector.
std::uint32_t IDirect3DIndexBuffer9::At(UINT i) const {
  if (format_ == D3DFMT_INDEX16) {
    std::uint16_t v;
    std::memcpy(&v, Data() + 2 * static_cast<std::size_t>(i), sizeof v);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, Data() + 4 * static_cast<std::size_t>(i), sizeof v);
  return v;
}

// ---- draw record

D3DDrawRecord::D3DDrawRecord(const D3DDrawRecord& other)
    : label(other.label),
      type(other.type),
      fvf(other.fvf),
      stride(other.stride),
      streamOffset(other.streamOffset),
      vertices(other.vertices),
      indices(other.indices),
      baseVertex(other.baseVertex),
      minVertex(other.minVertex),
      numVertices(other.numVertices),
      start(other.start),
      primitiveCount(other.primitiveCount),
      world(other.world) {
  // Each copy takes its own reference, which the destructor releases.
  if (vertices) vertices->AddRef();
  if (indices) indices->AddRef();
}

D3DDrawRecord& D3DDrawRecord::operator=(const D3DDrawRecord& other) {
  if (this != &other) {
    // The copy takes new references first; swapping then hands the old pointers to the copy, whose
    // destructor releases them. If copying the label throws, *this is left unchanged.
    D3DDrawRecord copy(other);
    std::swap(label, copy.label);
    type = copy.type;
    fvf = copy.fvf;
    stride = copy.stride;
    streamOffset = copy.streamOffset;
    std::swap(vertices, copy.vertices);
    std::swap(indices, copy.indices);
    baseVertex = copy.baseVertex;
    minVertex = copy.minVertex;
    numVertices = copy.numVertices;
    start = copy.start;
    primitiveCount = copy.primitiveCount;
    world = copy.world;
  }
  return *this;
}

D3DDrawRecord::~D3DDrawRecord() {
  if (vertices) vertices->Release();
  if (indices) indices->Release();
}

// ---- device

IDirect3DDevice9* IDirect3DDevice9::CreateSoftwareDevice() { return new (std::nothrow) IDirect3DDevice9(); }

// All three transforms start as identity matrices.
IDirect3DDevice9::IDirect3DDevice9() : shared_(std::make_shared<kd3d9::DeviceShared>()) {
  D3DXMatrixIdentity(&world_);
  D3DXMatrixIdentity(&view_);
  D3DXMatrixIdentity(&projection_);
}

// Records are dropped first so their references are released before the stream bindings let go of
// theirs.
IDirect3DDevice9::~IDirect3DDevice9() {
  draws_.clear();
  ClearStreams();
}

ULONG IDirect3DDevice9::AddRef() { return ++refs_; }

ULONG IDirect3DDevice9::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void IDirect3DDevice9::ClearStreams() {
  if (stream_) stream_->Release();
  if (indices_) indices_->Release();
  stream_ = nullptr;
  indices_ = nullptr;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** buffer, HANDLE* /*sharedHandle*/) {
  // Only a zero length is refused here; the FVF is not checked.
  return CreateBuffer(*shared_, length != 0, buffer,
                      [&] { return new IDirect3DVertexBuffer9(shared_, length, usage, fvf, pool); });
}

HRESULT IDirect3DDevice9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9** buffer, HANDLE* /*sharedHandle*/) {
  const bool valid = length != 0 && (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32);
  return CreateBuffer(*shared_, valid, buffer,
                      [&] { return new IDirect3DIndexBuffer9(shared_, length, usage, format, pool); });
}

HRESULT IDirect3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* /*sharedHandle*/) {
  // Levels of 0 or 1 pass; sides above 16384 are refused outright.
  const bool valid = width != 0 && height != 0 && levels <= 1 && width <= 16384 && height <= 16384 &&
                     (format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8);
  // A device that cannot hold the size makes the texture as large as it can, as a driver may.
  const UINT w = std::min(width, shared_->maxTextureSide), h = std::min(height, shared_->maxTextureSide);
  // With maxTextureSide at 2048, a 4096 by 1024 request makes a 2048 by 1024 texture and still
  // returns D3D_OK.
  return CreateBuffer(*shared_, valid, texture,
                      [&] { return new IDirect3DTexture9(shared_, w, h, usage, format, pool); });
}

HRESULT IDirect3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  // Only stream 0 exists.
  if (stream != 0) return D3DERR_INVALIDCALL;
  // AddRef comes before Release so rebinding the same buffer cannot drop its last reference.
  if (buffer) buffer->AddRef();
  if (stream_) stream_->Release();
  stream_ = buffer;
  streamOffset_ = offset;
  streamStride_ = stride;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetIndices(IDirect3DIndexBuffer9* buffer) {
  if (buffer) buffer->AddRef();
  if (indices_) indices_->Release();
  indices_ = buffer;
  return D3D_OK;
}

// The FVF sets the stride only when SetStreamSource was given stride 0.
HRESULT IDirect3DDevice9::SetFVF(DWORD fvf) {
  fvf_ = fvf;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DXMATRIX* matrix) {
  if (matrix == nullptr) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DTS_WORLD:
      world_ = *matrix;
      return D3D_OK;
    case D3DTS_VIEW:
      view_ = *matrix;
      return D3D_OK;
    case D3DTS_PROJECTION:
      projection_ = *matrix;
      return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9::GetTransform(D3DTRANSFORMSTATETYPE state, D3DXMATRIX* matrix) const {
  if (matrix == nullptr) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DTS_WORLD:
      *matrix = world_;
      return D3D_OK;
    case D3DTS_VIEW:
      *matrix = view_;
      return D3D_OK;
    case D3DTS_PROJECTION:
      *matrix = projection_;
      return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9::BeginScene() {
  // Scenes do not nest. Clearing here makes FrameDraws show only the current scene's draws.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  draws_.clear();
  return D3D_OK;
}

HRESULT IDirect3DDevice9::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Present(const void*, const void*, void*, const void*) {
  // Presenting does not require a closed scene; only a lost device fails.
  if (shared_->lost) return D3DERR_DEVICELOST;
  ++presents_;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Record(D3DDrawRecord record) {
  // Draws made outside frames (a channel run again and again with no scene)
  // must not pile up without end: the older half goes.
  constexpr std::size_t kMaxRecords = 1 << 16;
  // At 65536 records the oldest 32768 are erased, so after this push 32769 remain.
  if (draws_.size() >= kMaxRecords) draws_.erase(draws_.begin(), draws_.begin() + kMaxRecords / 2);
  try {
    // If the push throws, the record is destroyed and releases its buffer references.
    draws_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

UINT IDirect3DDevice9::DrawStride() const { return streamStride_ ? streamStride_ : D3DXGetFVFVertexSize(fvf_); }

UINT IDirect3DDevice9::StreamVertices() const {
  const UINT stride = DrawStride();
  // No stream, a zero stride, a locked stream or an offset past the end all give 0 vertices, which
  // makes both draw calls reject.
  if (!stream_ || stride == 0 || stream_->Locked() || streamOffset_ > stream_->Length()) return 0;
  // Length 100, offset 4 and stride 24 give 96 / 24 = 4 whole vertices; the partial tail is
  // ignored.
  return (stream_->Length() - streamOffset_) / stride;
}

// Requires a bound stream; both callers reach this only after a non-zero vertex count.
D3DDrawRecord IDirect3DDevice9::StreamDraw(D3DPRIMITIVETYPE type, UINT start, UINT primitiveCount) const {
  D3DDrawRecord r;
  r.label = label_;
  r.type = type;
  r.fvf = fvf_;
  r.stride = DrawStride();
  r.streamOffset = streamOffset_;
  r.vertices = stream_;
  // The record holds its own reference, released when the record is destroyed.
  stream_->AddRef();
  r.start = start;
  r.primitiveCount = primitiveCount;
  r.world = world_;
  return r;
}

HRESULT IDirect3DDevice9::Reject() {
  ++rejected_;
  return D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minVertex,
                                               UINT numVertices, UINT startIndex, UINT primitiveCount) {
  if (shared_->lost) return D3DERR_DEVICELOST;
  const std::uint64_t needed = ElementsFor(type, primitiveCount);
  // Kept signed so it compares directly with an index plus a negative baseVertex.
  const std::int64_t vertexCount = StreamVertices();
  // needed is 64-bit, so startIndex + needed cannot wrap.
  bool ok = vertexCount > 0 && needed > 0 && indices_ && !indices_->Locked() &&
            startIndex + needed <= indices_->Count();
  // Every index read is checked after adding baseVertex: with baseVertex -2, index 1 gives -1 and
  // the draw is rejected. minVertex and numVertices are stored but not checked.
  for (std::uint64_t i = 0; i < needed && ok; ++i) {
    const std::int64_t v = static_cast<std::int64_t>(indices_->At(static_cast<UINT>(startIndex + i))) + baseVertex;
    ok = v >= 0 && v < vertexCount;
  }
  if (!ok) return Reject();
  D3DDrawRecord r = StreamDraw(type, startIndex, primitiveCount);
  r.indices = indices_;
  indices_->AddRef();
  r.baseVertex = baseVertex;
  r.minVertex = minVertex;
  r.numVertices = numVertices;
  return Record(std::move(r));
}

HRESULT IDirect3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  if (shared_->lost) return D3DERR_DEVICELOST;
  const std::uint64_t needed = ElementsFor(type, primitiveCount);
  // Two listed triangles from vertex 3 need 6 vertices; with 8 in the stream, 3 + 6 = 9 > 8 and
  // the draw is rejected.
  if (needed == 0 || startVertex + needed > StreamVertices()) return Reject();
  D3DDrawRecord r = StreamDraw(type, startVertex, primitiveCount);
  r.numVertices = static_cast<UINT>(needed);
  return Record(std::move(r));
}

HRESULT IDirect3DDevice9::TestCooperativeLevel() const {
  if (!shared_->lost) return D3D_OK;
  // A lost device reports NOTRESET, meaning Reset may be tried, unless resets are blocked.
  return resetBlocked_ ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* /*parameters*/) {
  if (shared_->lost && resetBlocked_) return D3DERR_DEVICELOST;
  // Draws and bindings are dropped even when the reset then fails.
  draws_.clear();
  ClearStreams();
  inScene_ = false;
  if (shared_->liveDefaultPool > 0) {
    // Direct3D keeps the device lost until every default-pool resource is gone.
    shared_->lost = true;
    return D3DERR_INVALIDCALL;
  }
  // Reaching here with no live default-pool resource ends the loss.
  shared_->lost = false;
  return D3D_OK;
}

// Buffers stay alive and counted, so Reset keeps failing until the caller releases its
// default-pool ones.
void IDirect3DDevice9::SimulateDeviceLoss() {
  shared_->lost = true;
  draws_.clear();
  ClearStreams();
}

bool IDirect3DDevice9::IsLost() const { return shared_->lost; }
void IDirect3DDevice9::SetResetBlocked(bool blocked) { resetBlocked_ = blocked; }
void IDirect3DDevice9::SetFailCreation(bool fail) { shared_->failCreation = fail; }
void IDirect3DDevice9::SetFailLocks(bool fail) { shared_->failLocks = fail; }
void IDirect3DDevice9::SetMaxTextureSize(UINT side) { shared_->maxTextureSide = side; }
void IDirect3DDevice9::SetPoisonOnDiscard(bool poison) { shared_->poisonOnDiscard = poison; }
// The label is copied into every later draw record.
void IDirect3DDevice9::SetDrawLabel(std::string label) { label_ = std::move(label); }
const std::vector<D3DDrawRecord>& IDirect3DDevice9::FrameDraws() const { return draws_; }
bool IDirect3DDevice9::InScene() const { return inScene_; }
std::uint64_t IDirect3DDevice9::PresentCount() const { return presents_; }
std::uint64_t IDirect3DDevice9::RejectedDrawCount() const { return rejected_; }
std::size_t IDirect3DDevice9::LiveDefaultPoolResources() const { return shared_->liveDefaultPool; }
