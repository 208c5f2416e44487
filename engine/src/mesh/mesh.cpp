/*
 * Implements a mesh channel that keeps vertex attributes and indices in CPU lists and copies them
 * into Direct3D vertex and index buffers for drawing. The setters fill MeshData, which sizes each
 * attribute list on its first write and records which attributes are in use. GetFVFlags turns
 * those flags into a vertex layout, CreateVertexBuffer builds and fills a buffer in that layout
 * and uploads the indices, and StreamVertexData re-uploads changed indices and issues one indexed
 * draw. Buffers are released on device loss, assignment and destruction, and only the world matrix
 * is saved with the project.
 */
#include "kestrum/mesh.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3d9/math.h"
#include "kestrum/host.h"

namespace kestrum {

// Number of texture-coordinate sets a vertex can carry; set numbers outside 0 to 3 are refused.
constexpr int kTexSets = 4;

// All mesh state sits behind the channel's mesh_ pointer. Copying it copies the lists and settings
// but none of the device buffers.
struct MeshData {
  // vertexCount bounds every vertex number. An attribute list may be empty until first written,
  // and FillVertices writes zeros where a list has no entry.
  int vertexCount = 0;
  // A list is sized when its attribute is first set.
  std::vector<D3DXVECTOR3> positions;
  std::vector<D3DXVECTOR3> normals;
  std::vector<DWORD> colours;
  std::vector<D3DXVECTOR2> uv[kTexSets];
  std::vector<std::uint32_t> indices;
  // These flags and texSets decide the vertex layout, whether or not the lists hold data.
  bool usePosition = false;
  bool useNormal = false;
  bool useColour = false;
  int texSets = 0;
  // True when the index list has changed since the last upload. It starts true so the first draw
  // uploads.
  bool indicesDirty = true;
  // Set after the first refused draw so that refusal is reported only once per vertex buffer.
  bool drawRefusalLogged = false;
  // Layout the current vertex buffer was built with. UpdateData and drawing use it rather than
  // GetFVFlags, whose answer may have changed since the buffer was built.
  DWORD bufferFvf = 0;
  int polygonType = D3DPT_TRIANGLELIST;
  int textureMapping = 0;
  bool disableClipping = false;
  D3DXVECTOR2 tuvOffset{0, 0};
  D3DXVECTOR3 boxMin{0, 0, 0};
  D3DXVECTOR3 boxMax{0, 0, 0};
  D3DXMATRIX world{};
  D3DXMATRIX textureTransform{};

  // Both matrices start as the identity, so a project loaded without a world block keeps the
  // identity.
  MeshData() {
    D3DXMatrixIdentity(&world);
    D3DXMatrixIdentity(&textureTransform);
  }

  // Drops all vertex and index data and the attribute flags. The matrices, polygon type, texture
  // settings and bounding box are kept.
  void ClearLists() {
    vertexCount = 0;
    positions = {};
    normals = {};
    colours = {};
    for (auto& set : uv) set = {};
    indices = {};
    usePosition = useNormal = useColour = false;
    texSets = 0;
    indicesDirty = true;
  }
};

namespace {

// Tag of the saved world-matrix block.
constexpr char kWorldTag[] = "MWLD";

// Refuses a vertex outside 0 to count - 1, then resizes the list to exactly count so the write
// lands in range. The resize can throw bad_alloc, which every caller catches.
template <class T>
bool EnsureList(std::vector<T>& list, int count, int vertex) {
  if (vertex < 0 || vertex >= count) return false;
  if (list.size() != static_cast<std::size_t>(count)) list.resize(static_cast<std::size_t>(count));
  return true;
}

// Reads one entry, or the fallback when the vertex is negative or past the list's current length.
template <class T>
T ValueAt(const std::vector<T>& list, int vertex, T fallback) {
  return vertex >= 0 && static_cast<std::size_t>(vertex) < list.size() ? list[static_cast<std::size_t>(vertex)]
                                                                         : fallback;
}

// Writes the lists in the buffer's layout: position, normal, colour, texture sets.
void FillVertices(const MeshData& d, DWORD fvf, std::uint8_t* out, int count) {
  const D3DXVECTOR3 zero3(0, 0, 0);
  const D3DXVECTOR2 zero2(0, 0);
  // The number of texture sets comes from the layout's TEXCOUNT bits. Position is always written,
  // so XYZ|NORMAL with two sets writes 12+12+8+8 = 40 bytes per vertex.
  const int sets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  for (int k = 0; k < count; ++k) {
    const D3DXVECTOR3 p = ValueAt(d.positions, k, zero3);
    std::memcpy(out, &p, 12);
    out += 12;
    if (fvf & D3DFVF_NORMAL) {
      const D3DXVECTOR3 n = ValueAt(d.normals, k, zero3);
      std::memcpy(out, &n, 12);
      out += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
      const DWORD c = ValueAt(d.colours, k, DWORD{0});
      std::memcpy(out, &c, 4);
      out += 4;
    }
    // Sets beyond kTexSets are never written, even when the layout asks for more.
    for (int s = 0; s < sets && s < kTexSets; ++s) {
      const D3DXVECTOR2 t = ValueAt(d.uv[s], k, zero2);
      std::memcpy(out, &t, 8);
      out += 8;
    }
  }
}

// Counts primitives from the number of indices for each topology. Seven indices give 2 triangles
// as a list, with one left over, 5 as a strip or fan, 6 lines as a strip, and 3 as a line list.
// Triangle lists and any unlisted type take the default.
std::uint64_t PrimitivesFor(int type, std::uint64_t indices) {
  switch (type) {
    case D3DPT_POINTLIST:
      return indices;
    case D3DPT_LINELIST:
      return indices / 2;
    case D3DPT_LINESTRIP:
      return indices > 1 ? indices - 1 : 0;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return indices > 2 ? indices - 2 : 0;
    default:
      return indices / 3;
  }
}

}  // namespace
}  // namespace kestrum

using kestrum::MeshData;

// Vertex buffers are write-only by default. No device objects exist until CreateVertexBuffer runs.
Zel_DX8_ObjectDataChannel::Zel_DX8_ObjectDataChannel()
    : vertexBufferUsage(D3DUSAGE_WRITEONLY), vertexBuffer(nullptr), indexBuffer(nullptr), mesh_(new MeshData) {}

// A copy gets its own mesh data and no buffers. Marking the indices dirty makes them upload once a
// buffer exists, and the refusal report is re-armed.
Zel_DX8_ObjectDataChannel::Zel_DX8_ObjectDataChannel(const Zel_DX8_ObjectDataChannel& other)
    : Zel_DX8_D3DDeviceUse(other),
      vertexBufferUsage(other.vertexBufferUsage),
      vertexBuffer(nullptr),
      indexBuffer(nullptr),
      mesh_(new MeshData(*other.mesh_)) {
  mesh_->indicesDirty = true;
  mesh_->drawRefusalLogged = false;
}

Zel_DX8_ObjectDataChannel& Zel_DX8_ObjectDataChannel::operator=(const Zel_DX8_ObjectDataChannel& other) {
  if (this != &other) {
    // The data is copied before anything is released, so a bad_alloc here leaves this channel
    // unchanged.
    MeshData* copy = new MeshData(*other.mesh_);
    Zel_DX8_D3DDeviceUse::operator=(other);
    ReleaseBuffers();
    delete mesh_;
    mesh_ = copy;
    mesh_->indicesDirty = true;
    mesh_->drawRefusalLogged = false;
    vertexBufferUsage = other.vertexBufferUsage;
  }
  return *this;
}

Zel_DX8_ObjectDataChannel::~Zel_DX8_ObjectDataChannel() {
  ReleaseBuffers();
  delete mesh_;
}

// After a release both pointers are null and the indices are marked dirty, so they upload again
// once a new vertex buffer exists.
void Zel_DX8_ObjectDataChannel::ReleaseBuffers() {
  if (vertexBuffer) vertexBuffer->Release();
  if (indexBuffer) indexBuffer->Release();
  vertexBuffer = nullptr;
  indexBuffer = nullptr;
  mesh_->indicesDirty = true;
}

// Null when the channel has no host engine or the engine has no render-device channel.
IDirect3DDevice9* Zel_DX8_ObjectDataChannel::Device() { return kestrum::DeviceOf(hostEngine); }

// Prefixes the message with the channel's id, or its name when the id is empty. With no host
// engine the message is dropped.
void Zel_DX8_ObjectDataChannel::MeshError(const char* what) {
  if (!hostEngine) return;
  std::string line = kestrum::ChannelIdOf(hostEngine, this);
  if (line.empty()) line = GetChannelName();
  line += ": ";
  line += what;
  hostEngine->ErrorMessage(line.c_str());
}

// The base channel is saved first, then a tagged block holding the world matrix.
bool Zel_DX8_ObjectDataChannel::SaveChannel(VyrFileSaver& saver) {
  if (!Zel_DX8_D3DDeviceUse::SaveChannel(saver)) return false;
  saver.SaveTag(kestrum::kWorldTag);
  saver.SaveBlockSize(sizeof(D3DXMATRIX));
  saver.SaveDataToFile(&mesh_->world, sizeof(D3DXMATRIX));
  return true;
}

bool Zel_DX8_ObjectDataChannel::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  if (!Zel_DX8_D3DDeviceUse::LoadChannel(loader, group)) return false;
  // A project saved without the block keeps the identity.
  if (loader.GetInfoIfTag(kestrum::kWorldTag)) {
    // A block of any other size is reported and skipped, so the matrix keeps its current value.
    if (loader.GetTagDataSize() == sizeof(D3DXMATRIX)) {
      loader.CopyTagDataToPointer(&mesh_->world, sizeof(D3DXMATRIX));
    } else {
      MeshError(("world matrix block of " + std::to_string(loader.GetTagDataSize()) +
                 " bytes ignored (64 expected)").c_str());
    }
  }
  return true;
}

// On device loss both buffers go; the CPU lists are kept so the buffers can be rebuilt.
void Zel_DX8_ObjectDataChannel::InvalidateDeviceObjects() { ReleaseBuffers(); }

// Rebuilds only when no buffer exists and the mesh has vertices; CreateVertexBuffer uploads the
// indices too.
void Zel_DX8_ObjectDataChannel::RestoreDeviceObjects() {
  if (!vertexBuffer && mesh_->vertexCount > 0) CreateVertexBuffer();
}

// Unlike ReleaseVertexData, this also drops the indices, vertexCount and attribute flags.
void Zel_DX8_ObjectDataChannel::Release() {
  ReleaseBuffers();
  mesh_->ClearLists();
}

// Frees only the CPU vertex lists. vertexCount, the flags and any existing buffer stay, so a later
// rebuild or UpdateData writes fallback zeros.
void Zel_DX8_ObjectDataChannel::ReleaseVertexData() {
  MeshData& d = *mesh_;
  d.positions = {};
  d.normals = {};
  d.colours = {};
  for (auto& set : d.uv) set = {};
}

// Rewrites the existing buffer in the layout it was built with. The vertex count is the buffer's
// length over that layout's stride, so a vertex count changed after creation does not change what
// is written.
void Zel_DX8_ObjectDataChannel::UpdateData() {
  if (!vertexBuffer) return;
  const int count = static_cast<int>(vertexBuffer->Length() / D3DXGetFVFVertexSize(mesh_->bufferFvf));
  void* p = nullptr;
  if (vertexBuffer->Lock(0, 0, &p, 0) != D3D_OK) return;
  kestrum::FillVertices(*mesh_, mesh_->bufferFvf, static_cast<std::uint8_t*>(p), count);
  vertexBuffer->Unlock();
}

// Copies the index list into a 32-bit index buffer, reusing the buffer only when its byte length
// matches. An empty list frees the buffer and counts as uploaded, which makes drawing skip. A
// failed create or lock returns false and leaves indicesDirty set, so the next draw tries again.
bool Zel_DX8_ObjectDataChannel::UploadIndices(IDirect3DDevice9* device) {
  MeshData& d = *mesh_;
  if (d.indices.empty()) {
    if (indexBuffer) indexBuffer->Release();
    indexBuffer = nullptr;
    d.indicesDirty = false;
    return true;
  }
  const std::size_t bytes = d.indices.size() * sizeof(std::uint32_t);
  if (indexBuffer && indexBuffer->Length() != bytes) {
    indexBuffer->Release();
    indexBuffer = nullptr;
  }
  if (!indexBuffer && device->CreateIndexBuffer(static_cast<UINT>(bytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX32,
                                                D3DPOOL_DEFAULT, &indexBuffer, nullptr) != D3D_OK) {
    MeshError("index buffer creation failed");
    return false;
  }
  void* p = nullptr;
  if (indexBuffer->Lock(0, 0, &p, 0) != D3D_OK) return false;
  std::memcpy(p, d.indices.data(), bytes);
  indexBuffer->Unlock();
  d.indicesDirty = false;
  return true;
}

// Draws only when a vertex buffer exists and the device is present and not lost.
void Zel_DX8_ObjectDataChannel::StreamVertexData() {
  if (!vertexBuffer) return;
  IDirect3DDevice9* device = Device();
  if (!device || device->IsLost()) return;
  try {
    if (mesh_->indicesDirty && !UploadIndices(device)) return;
    if (!indexBuffer) return;
    const std::uint64_t primitives = kestrum::PrimitivesFor(mesh_->polygonType, mesh_->indices.size());
    const UINT stride = D3DXGetFVFVertexSize(mesh_->bufferFvf);
    if (primitives == 0 || stride == 0) return;
    std::string label = kestrum::ChannelIdOf(hostEngine, this);
    if (label.empty()) label = GetChannelName();
    device->SetDrawLabel(label);
    device->SetTransform(D3DTS_WORLD, &mesh_->world);
    device->SetFVF(mesh_->bufferFvf);
    device->SetStreamSource(0, vertexBuffer, 0, stride);
    device->SetIndices(indexBuffer);
    // The vertex range passed to the draw is the buffer's length over stride, which is the vertex
    // count when the buffer was made.
    const HRESULT hr = device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(mesh_->polygonType), 0, 0,
                                                    vertexBuffer->Length() / stride, 0,
                                                    static_cast<UINT>(primitives));
    // Stream and indices are unbound after the draw so the device is not left pointing at this
    // mesh's buffers.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    if (hr == D3DERR_INVALIDCALL && !mesh_->drawRefusalLogged) {
      mesh_->drawRefusalLogged = true;
      MeshError("the device refused to draw the mesh (an index past the last vertex, or a locked buffer)");
    }
  } catch (const std::bad_alloc&) {
    MeshError("out of memory while drawing");
  }
}

void Zel_DX8_ObjectDataChannel::StreamTextureMatrices() {}

// Old buffers are released first, so a failure leaves the mesh with none. It returns false when
// there are no vertices, when positions are not in use (GetFVFlags gives 0, so the stride is 0),
// when there is no device, or when creation fails.
bool Zel_DX8_ObjectDataChannel::CreateVertexBuffer() {
  ReleaseBuffers();
  MeshData& d = *mesh_;
  d.drawRefusalLogged = false;
  const DWORD fvf = GetFVFlags();
  const UINT stride = D3DXGetFVFVertexSize(fvf);
  if (d.vertexCount <= 0 || stride == 0) return false;
  IDirect3DDevice9* device = Device();
  if (!device) {
    MeshError("no render device to create a vertex buffer on");
    return false;
  }
  // vertexCount is capped at kMaxVertices, so the product fits.
  const UINT length = static_cast<UINT>(d.vertexCount) * stride;
  const HRESULT hr = device->CreateVertexBuffer(length, vertexBufferUsage, fvf, D3DPOOL_DEFAULT, &vertexBuffer, nullptr);
  if (hr != D3D_OK || !vertexBuffer) {
    vertexBuffer = nullptr;
    MeshError("vertex buffer creation failed");
    return false;
  }
  // Records the layout so UpdateData and drawing use the stride this buffer was built with.
  d.bufferFvf = fvf;
  void* p = nullptr;
  if (vertexBuffer->Lock(0, 0, &p, 0) == D3D_OK) {
    kestrum::FillVertices(d, fvf, static_cast<std::uint8_t*>(p), d.vertexCount);
    vertexBuffer->Unlock();
  }
  // A failed index upload does not fail the call; the indices stay dirty and are uploaded on the
  // next draw.
  try {
    UploadIndices(device);
  } catch (const std::bad_alloc&) {
    MeshError("out of memory for the index buffer");
  }
  return true;
}

// A negative count becomes 0, and a count above kMaxVertices is reported and becomes 0. Only lists
// already filled or flagged in use are resized, so an unused attribute stays empty. On bad_alloc
// every list is cleared and the count becomes 0.
void Zel_DX8_ObjectDataChannel::SetVertexCount(int count) {
  MeshData& d = *mesh_;
  if (count < 0) count = 0;
  if (count > kMaxVertices) {
    MeshError(("a mesh holds at most " + std::to_string(kMaxVertices) + " vertices, not " + std::to_string(count))
                  .c_str());
    count = 0;
  }
  try {
    const auto n = static_cast<std::size_t>(count);
    if (!d.positions.empty() || d.usePosition) d.positions.resize(n);
    if (!d.normals.empty() || d.useNormal) d.normals.resize(n);
    if (!d.colours.empty() || d.useColour) d.colours.resize(n);
    for (auto& set : d.uv)
      if (!set.empty()) set.resize(n);
    d.vertexCount = count;
  } catch (const std::bad_alloc&) {
    MeshError("out of memory for the vertex lists");
    d.ClearLists();
  }
}

int Zel_DX8_ObjectDataChannel::GetVertexCount() { return mesh_->vertexCount; }

// Setting the count resets every index to 0. A count above kMaxIndices is reported and leaves the
// list empty. Either way the list is marked for upload.
void Zel_DX8_ObjectDataChannel::SetIndexCount(int count) {
  MeshData& d = *mesh_;
  if (count < 0) count = 0;
  if (count > kMaxIndices) {
    MeshError(("a mesh holds at most " + std::to_string(kMaxIndices) + " indices, not " + std::to_string(count))
                  .c_str());
    count = 0;
  }
  try {
    d.indices.assign(static_cast<std::size_t>(count), 0u);
  } catch (const std::bad_alloc&) {
    MeshError("out of memory for the index list");
    d.indices = {};
  }
  d.indicesDirty = true;
}

int Zel_DX8_ObjectDataChannel::GetIndexCount() { return static_cast<int>(mesh_->indices.size()); }

// A position outside the list is refused and leaves the index list unchanged.
bool Zel_DX8_ObjectDataChannel::SetIndex(DWORD value, int position) {
  MeshData& d = *mesh_;
  if (position < 0 || static_cast<std::size_t>(position) >= d.indices.size()) return false;
  d.indices[static_cast<std::size_t>(position)] = value;
  d.indicesDirty = true;
  return true;
}

// Positions past the end read as 0.
DWORD Zel_DX8_ObjectDataChannel::GetIndexes(DWORD position) {
  const MeshData& d = *mesh_;
  return position < d.indices.size() ? d.indices[position] : 0u;
}

// Position is marked in use before the range check, so even a refused write puts XYZ in the
// layout. It fails for a vertex outside 0 to vertexCount - 1 or when allocation fails.
bool Zel_DX8_ObjectDataChannel::SetVertexPosition(D3DXVECTOR3 position, int vertex) {
  MeshData& d = *mesh_;
  d.usePosition = true;
  try {
    if (!kestrum::EnsureList(d.positions, d.vertexCount, vertex)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.positions[static_cast<std::size_t>(vertex)] = position;
  return true;
}

D3DXVECTOR3 Zel_DX8_ObjectDataChannel::GetVertexPosition(int vertex) {
  return kestrum::ValueAt(mesh_->positions, vertex, D3DXVECTOR3(0, 0, 0));
}

bool Zel_DX8_ObjectDataChannel::SetVertexNormal(D3DXVECTOR3 normal, int vertex) {
  MeshData& d = *mesh_;
  d.useNormal = true;
  try {
    if (!kestrum::EnsureList(d.normals, d.vertexCount, vertex)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.normals[static_cast<std::size_t>(vertex)] = normal;
  return true;
}

D3DXVECTOR3 Zel_DX8_ObjectDataChannel::GetVertexNormals(int vertex) {
  return kestrum::ValueAt(mesh_->normals, vertex, D3DXVECTOR3(0, 0, 0));
}

// Writing set s raises texSets to at least s + 1. Writing only set 2 therefore puts sets 0 and 1
// in the layout as well, filled with zeros.
bool Zel_DX8_ObjectDataChannel::SetVertexTUCoord(int set, D3DXVECTOR2 uv, int vertex) {
  MeshData& d = *mesh_;
  if (set < 0 || set >= kestrum::kTexSets) return false;
  if (d.texSets < set + 1) d.texSets = set + 1;
  try {
    if (!kestrum::EnsureList(d.uv[set], d.vertexCount, vertex)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.uv[set][static_cast<std::size_t>(vertex)] = uv;
  return true;
}

D3DXVECTOR2 Zel_DX8_ObjectDataChannel::GetVertexTUV(int set, int vertex) {
  if (set < 0 || set >= kestrum::kTexSets) return D3DXVECTOR2(0, 0);
  return kestrum::ValueAt(mesh_->uv[set], vertex, D3DXVECTOR2(0, 0));
}

bool Zel_DX8_ObjectDataChannel::SetVertexColor(DWORD colour, int vertex) {
  MeshData& d = *mesh_;
  d.useColour = true;
  try {
    if (!kestrum::EnsureList(d.colours, d.vertexCount, vertex)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.colours[static_cast<std::size_t>(vertex)] = colour;
  return true;
}

DWORD Zel_DX8_ObjectDataChannel::GetVertexColor(int vertex) { return kestrum::ValueAt(mesh_->colours, vertex, DWORD{0}); }

// A type outside the point-list to triangle-fan range is ignored and the previous type is kept.
void Zel_DX8_ObjectDataChannel::SetPolygonType(int type) {
  if (type >= static_cast<int>(D3DPT_POINTLIST) && type <= static_cast<int>(D3DPT_TRIANGLEFAN)) mesh_->polygonType = type;
}
int Zel_DX8_ObjectDataChannel::GetPolygonType() { return mesh_->polygonType; }
void Zel_DX8_ObjectDataChannel::MapTexture(int mapping) { mesh_->textureMapping = mapping; }
int Zel_DX8_ObjectDataChannel::GetTextureMapping() { return mesh_->textureMapping; }
void Zel_DX8_ObjectDataChannel::MakeSphereTexture() {}
void Zel_DX8_ObjectDataChannel::MakeCylinderTexture() {}
void Zel_DX8_ObjectDataChannel::CubicTexture() {}
void Zel_DX8_ObjectDataChannel::PlanarTexture() {}
void Zel_DX8_ObjectDataChannel::MakeObjectSizeBoundrys() { CalculateBoundingBox(); }
bool Zel_DX8_ObjectDataChannel::GetVertexPositionUse() { return mesh_->usePosition; }
bool Zel_DX8_ObjectDataChannel::GetVertexNormalUse() { return mesh_->useNormal; }
bool Zel_DX8_ObjectDataChannel::GetVertexTUUse() { return mesh_->texSets > 0; }
bool Zel_DX8_ObjectDataChannel::GetVertexColorUse() { return mesh_->useColour; }

// Without positions there is no layout (0), which stops CreateVertexBuffer. Otherwise the layout
// is XYZ, plus normal and diffuse by their flags, with texSets in the TEXCOUNT bits. For example,
// position, colour and one set give XYZ|DIFFUSE with a count of 1, a 24-byte vertex.
DWORD Zel_DX8_ObjectDataChannel::GetFVFlags() {
  const MeshData& d = *mesh_;
  if (!d.usePosition) return 0;
  DWORD fvf = D3DFVF_XYZ;
  if (d.useNormal) fvf |= D3DFVF_NORMAL;
  if (d.useColour) fvf |= D3DFVF_DIFFUSE;
  fvf |= static_cast<DWORD>(d.texSets) << D3DFVF_TEXCOUNT_SHIFT;
  return fvf;
}

int Zel_DX8_ObjectDataChannel::GetVertexSize() { return static_cast<int>(D3DXGetFVFVertexSize(GetFVFlags())); }
void Zel_DX8_ObjectDataChannel::NormalizeTexture() {}
void Zel_DX8_ObjectDataChannel::RemapTexture() {}
void Zel_DX8_ObjectDataChannel::CalculateTextureCoords() {}
D3DXVECTOR2 Zel_DX8_ObjectDataChannel::GetTUVOffSet() { return mesh_->tuvOffset; }
void Zel_DX8_ObjectDataChannel::SetTUVOffSet(D3DXVECTOR2 offset) { mesh_->tuvOffset = offset; }
D3DXVECTOR3 Zel_DX8_ObjectDataChannel::GetBoundingBoxMin() { return mesh_->boxMin; }
D3DXVECTOR3 Zel_DX8_ObjectDataChannel::GetBoundingBoxMax() { return mesh_->boxMax; }

// The box spans every entry in the positions list, including entries never written explicitly,
// because EnsureList sizes the whole list. An empty list puts both corners at the origin.
void Zel_DX8_ObjectDataChannel::CalculateBoundingBox() {
  MeshData& d = *mesh_;
  if (d.positions.empty()) {
    d.boxMin = d.boxMax = D3DXVECTOR3(0, 0, 0);
    return;
  }
  d.boxMin = d.boxMax = d.positions[0];
  for (const D3DXVECTOR3& p : d.positions) {
    if (p.x < d.boxMin.x) d.boxMin.x = p.x;
    if (p.y < d.boxMin.y) d.boxMin.y = p.y;
    if (p.z < d.boxMin.z) d.boxMin.z = p.z;
    if (p.x > d.boxMax.x) d.boxMax.x = p.x;
    if (p.y > d.boxMax.y) d.boxMax.y = p.y;
    if (p.z > d.boxMax.z) d.boxMax.z = p.z;
  }
}

bool Zel_DX8_ObjectDataChannel::GetIfObjectIsVisible() { return true; }
void Zel_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox(D3DXMATRIX) {}
void Zel_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox() {}
void Zel_DX8_ObjectDataChannel::SetDataToStream() {}
void Zel_DX8_ObjectDataChannel::DoCustomPreRenderStates() {}
// This matrix is sent as the world transform on each draw and is the one matrix saved with the
// project.
void Zel_DX8_ObjectDataChannel::SetWorldMatrix(D3DXMATRIX world) { mesh_->world = world; }
D3DXMATRIX Zel_DX8_ObjectDataChannel::GetWorldMatrix() { return mesh_->world; }
void Zel_DX8_ObjectDataChannel::SetTextureTransform(D3DXMATRIX transform) { mesh_->textureTransform = transform; }
D3DXMATRIX Zel_DX8_ObjectDataChannel::GetTextureTransform() { return mesh_->textureTransform; }
void Zel_DX8_ObjectDataChannel::RenderForShader() {}

void Zel_DX8_ObjectDataChannel::AddCustomDataChannel(Vyr_Channel*) {}
Vyr_Channel* Zel_DX8_ObjectDataChannel::GetCustomDataChannel(int) { return nullptr; }
int Zel_DX8_ObjectDataChannel::GetCustomDataChannelCount() { return 0; }
// Returns the pointer without taking a reference; it becomes invalid after ReleaseBuffers.
IDirect3DVertexBuffer9* Zel_DX8_ObjectDataChannel::GetVertexBuffer() { return vertexBuffer; }
IDirect3DIndexBuffer9* Zel_DX8_ObjectDataChannel::GetIndexBuffer() { return indexBuffer; }
void Zel_DX8_ObjectDataChannel::SetDisableObjectClipping(bool disable) { mesh_->disableClipping = disable; }
