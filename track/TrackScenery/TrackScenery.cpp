/*
 * Draws one quad per tree as a mesh on the mesh base. Each tree's position, size, texture quarter
 * and optional colour or facing come from array channels that all follow the shared "Tree Index"
 * channel. Run picks between building and updating on each call. The first run, a new tree count,
 * or a colour link added or removed rebuilds the vertex and index lists and the vertex buffer, and
 * that run draws nothing. A later run refills the buffer when the update flag is above zero, then
 * streams. UpdateBuffer sorts trees into depthList by distance from the look-at point and writes
 * one of two vertex layouts chosen by colourLinked. buffersBuilt, builtTreeCount and colourLinked
 * carry the build state between runs, so a build must come before any update.
 */
#include "TrackScenery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3d9/device.h"
#include "d3d9/math.h"
#include "kestrum/crt.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("CCF7CF78-0931-41B9-9EA6-D58C4B7F5704");
constexpr const char* kTypeName = "TrackScenery";

// Each enumerator is a child index, so this order must match kLinks entry by entry.
enum Link {
  kTreeCount, kTreeIndex, kTreePos, kTreeSize, kLookAt, kTextureId, kUpdateThisFrame, kQuadDivided, kColour,
  kColourAlpha, kQuadNormal,
  kLinkCount
};


// Position, size, look-at, colour and normal links take vector channels; the rest take float
// channels.
constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::ValueLink("Tree Count"),
    kestrum::ValueLink("Tree Index"),
    kestrum::VectorLink("Tree Pos Array"),
    kestrum::VectorLink("Tree Size Array"),
    kestrum::VectorLink("LookAt"),
    kestrum::ValueLink("Texture ID Array"),
    kestrum::ValueLink("Update Buffer This Frame?"),
    kestrum::ValueLink("QuadDividedTexture?"),
    kestrum::VectorLink("Color Array (optional)"),
    kestrum::ValueLink("Color Array Alpha (optional)"),
    kestrum::VectorLink("Quad Normal Array (optional-replace Lookat)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kMeshBaseGuid, kestrum::TypeFill::Plain};


using kestrum::TruncToInt32;

using kestrum::AsFloat;
using kestrum::AsVector;

// The trees a mesh of this count holds: 0 below 1, and -1 (too many; the
// caller logs it and builds an empty mesh) when 4n vertices or 6n indices
// would not fit the mesh base.
std::int32_t TreesFor(float count) {
  // n is 64-bit, so 4 * n and 6 * n cannot overflow for any 32-bit count.
  const std::int64_t n = TruncToInt32(count);
  if (n < 1) return 0;
  if (4 * n > Zel_DX8_ObjectDataChannel::kMaxVertices || 6 * n > Zel_DX8_ObjectDataChannel::kMaxIndices) return -1;
  return static_cast<std::int32_t>(n);
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

}  // namespace

// NaN entries sort before every number and tie among themselves, and numbers sort by falling
// distance: distances 5, NaN, 20 order as NaN, 20, 5.
bool SceneryDepthEntry::operator<(const SceneryDepthEntry& other) const {
  if (std::isnan(distance)) return !std::isnan(other.distance);
  if (std::isnan(other.distance)) return false;
  return distance > other.distance;
}

KESTRUM_PLUGIN(Zel_TrackScenery, kIdentity, kLinks, kLinkCount)

Zel_TrackScenery::Zel_TrackScenery() : buffersBuilt(false), builtTreeCount(std::nanf("")) {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  colourLinked = false;
}

Zel_TrackScenery::Zel_TrackScenery(const Zel_TrackScenery& other)
    : Zel_DX8_ObjectDataChannel(other),
      depthList(other.depthList),
      buffersBuilt(other.buffersBuilt),
      builtTreeCount(other.builtTreeCount),
      colourLinked(other.colourLinked) {}

Zel_TrackScenery& Zel_TrackScenery::operator=(const Zel_TrackScenery& other) {
  if (this != &other) {
    // The other list is copied into a local before anything here changes, so a throwing copy
    // leaves this object as it was, and the swap afterwards cannot throw.
    std::vector<SceneryDepthEntry> list = other.depthList;
    Zel_DX8_ObjectDataChannel::operator=(other);
    depthList.swap(list);
    buffersBuilt = other.buffersBuilt;
    builtTreeCount = other.builtTreeCount;
    colourLinked = other.colourLinked;
  }
  return *this;
}

Zel_TrackScenery::~Zel_TrackScenery() = default;

void Zel_TrackScenery::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

bool Zel_TrackScenery::GetIfObjectIsVisible() { return true; }

// Unit normal from (b - a) x (c - a); for a = (0,0,0), b = (1,0,0), c = (0,1,0) it is (0,0,1).
D3DXVECTOR3 Zel_TrackScenery::GetTriangleNormal(D3DXVECTOR3* a, D3DXVECTOR3* b, D3DXVECTOR3* c) {
  D3DXVECTOR3 u, w;
  D3DXVec3Subtract(&u, b, a);
  D3DXVec3Subtract(&w, c, a);
  return Unit(Cross(u, w));
}

void Zel_TrackScenery::CallChannel() {
  kestrum::GuardRun(*this, [this] { Run(); });
}

void Zel_TrackScenery::Run() {
  // The colour link is checked before the count, so a layout change clears buffersBuilt even on a
  // run without a count, and the next run with a count rebuilds.
  Vyr_Channel* count = GetChild(kTreeCount);
  const bool colour = GetChild(kColour) != nullptr;
  if (colourLinked != colour) {
    colourLinked = colour;
    buffersBuilt = false;
  }
  if (!count) return;
  const float value = AsFloat(count)->GetFloat();
  // builtTreeCount starts as NaN, which equals no count, so the first run with a count always
  // rebuilds; a NaN count likewise rebuilds on every run.
  if (builtTreeCount != value) {
    builtTreeCount = value;
    buffersBuilt = false;
  }
  // A rebuild run neither updates nor streams, so drawing starts on the following run.
  if (buffersBuilt) {
    Vyr_Channel* update = GetChild(kUpdateThisFrame);
    // With the update link missing or at most zero, the buffer keeps its last contents and is
    // still streamed.
    if (update && AsFloat(update)->GetFloat() > 0.0f) UpdateBuffer();
    StreamVertexData();
  } else {
    InitializeBaseClassBuffers();
  }
}

void Zel_TrackScenery::InitializeBaseClassBuffers() {
  // Recorded again here so the layout built matches the one UpdateBuffer writes later.
  colourLinked = GetChild(kColour) != nullptr;
  Vyr_Channel* count = GetChild(kTreeCount);
  if (!count) return;
  const float value = AsFloat(count)->GetFloat();
  std::int32_t n = TreesFor(value);
  // For a count of 1e9, TreesFor gives -1, the message reports 1000000000 trees, and the mesh is
  // built with zero trees.
  if (n < 0) {
    hostEngine->ErrorMessage(("TrackScenery: " + std::to_string(TruncToInt32(value)) +
                              " trees are more than a mesh can hold; the scenery is left empty")
                                 .c_str());
    n = 0;
  }
  // Earlier buffers go before the lists are resized.
  Release();
  SetVertexCount(4 * n);
  const int vertices = GetVertexCount();
  // Vertices start at the origin with zero texture coordinates; UpdateBuffer writes their real
  // values.
  for (int k = 0; k < vertices; ++k) {
    SetVertexPosition(D3DXVECTOR3(0, 0, 0), k);
    SetVertexTUCoord(0, D3DXVECTOR2(0, 0), k);
    if (colourLinked) SetVertexColor(0xFFFF21FFu, k);
  }
  SetIndexCount(6 * n);
  for (std::int32_t s = 0; s < n; ++s) {
    const DWORD q = 4u * static_cast<DWORD>(s);
    // Each quad is two triangles sharing corners q and q + 2: (q, q+1, q+2) and (q+2, q+3, q). For
    // s = 2, q = 8, and indices 12 to 17 hold 8, 9, 10, 10, 11, 8.
    const DWORD quad[6] = {q, q + 1, q + 2, q + 2, q + 3, q};
    for (int j = 0; j < 6; ++j) SetIndex(quad[j], 6 * s + j);
  }
  // Dynamic, write-only usage matches the discard lock that every update takes.
  vertexBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  CreateVertexBuffer();
  buffersBuilt = true;
}

void Zel_TrackScenery::UpdateBuffer() {
  Vyr_Channel* count = GetChild(kTreeCount);
  Vyr_Channel* index = GetChild(kTreeIndex);
  Vyr_Channel* positions = GetChild(kTreePos);
  Vyr_Channel* sizes = GetChild(kTreeSize);
  Vyr_Channel* lookAt = GetChild(kLookAt);
  Vyr_Channel* textureIds = GetChild(kTextureId);
  // If any required link is missing, the buffer keeps what it held.
  if (!count || !index || !positions || !sizes || !lookAt || !textureIds) return;
  Vyr_Channel* quadDivided = GetChild(kQuadDivided);
  Vyr_Channel* colours = GetChild(kColour);
  Vyr_Channel* alphas = GetChild(kColourAlpha);
  Vyr_Channel* normals = GetChild(kQuadNormal);

  // A count TreesFor rejects gives -1, and the clamp turns it into an empty update instead of a
  // negative size.
  const std::int32_t n = std::max<std::int32_t>(TreesFor(AsFloat(count)->GetFloat()), 0);
  const std::size_t vertexCount = 4 * static_cast<std::size_t>(n);
  std::vector<SceneryVertex> plain;
  std::vector<SceneryColourVertex> coloured;
  if (colourLinked)
    coloured.resize(vertexCount);
  else
    plain.resize(vertexCount);

  const D3DXVECTOR3 look = AsVector(lookAt)->GetVector();
  depthList.clear();
  depthList.reserve(static_cast<std::size_t>(n));
  // Setting the index channel to i moves every array child to tree i, so the position read is that
  // tree's.
  for (std::int32_t i = 0; i < n; ++i) {
    AsFloat(index)->SetFloat(static_cast<float>(i));
    D3DXVECTOR3 d;
    const D3DXVECTOR3 p = AsVector(positions)->GetVector();
    D3DXVec3Subtract(&d, &look, &p);
    depthList.push_back(SceneryDepthEntry{D3DXVec3Length(&d), i});
  }
  // After sorting, buffer slot s takes tree depthList[s].tree: distances 5, 20, 10 put trees 1, 2,
  // 0 into slots 0, 1, 2.
  std::sort(depthList.begin(), depthList.end());

  for (std::size_t s = 0; s < depthList.size(); ++s) {
    // The index moves again, in sorted order, before each tree's reads.
    AsFloat(index)->SetFloat(static_cast<float>(depthList[s].tree));
    const D3DXVECTOR3 p = AsVector(positions)->GetVector();
    const D3DXVECTOR3 size = AsVector(sizes)->GetVector();
    const std::int32_t id = TruncToInt32(AsFloat(textureIds)->GetFloat());
    // Only x and y of the size are used: size (2, 4, 9) gives hw 1 and hh 2.
    const float hw = size.x * 0.5f;
    const float hh = size.y * 0.5f;

    D3DXVECTOR3 facing;
    if (normals) {
      facing = AsVector(normals)->GetVector();
    } else {
      // Without a normal link, the quad faces the look-at point.
      D3DXVec3Subtract(&facing, &look, &p);
    }
    facing = Unit(facing);
    D3DXVECTOR3 right, up;
    // For a nearly vertical facing, the cross product with world up would be close to zero, so the
    // x axis is used instead. (0.5, 1, 0.4) has 0.9 < 1 and takes this branch; (0.5, 1, 0.6) has
    // 1.1 and does not.
    if (std::fabs(facing.x) + std::fabs(facing.z) < std::fabs(facing.y)) {
      // Facing mostly up or down: the quad's up comes from the x axis.
      up = Unit(Cross(facing, D3DXVECTOR3(1, 0, 0)));
      // up and facing are unit length and perpendicular, so right needs no normalising; the same
      // holds for up in the other branch.
      right = Cross(up, facing);
    } else {
      right = Unit(Cross(D3DXVECTOR3(0, 1, 0), facing));
      up = Cross(facing, right);
    }
    const D3DXVECTOR3 r(right.x * hw, right.y * hw, right.z * hw);
    const D3DXVECTOR3 u(up.x * hh, up.y * hh, up.z * hh);
    // Corners go round as +r+u, -r+u, -r-u, +r-u, the order the index pattern from the build
    // expects.
    const D3DXVECTOR3 corners[4] = {
        {p.x + r.x + u.x, p.y + r.y + u.y, p.z + r.z + u.z},
        {p.x - r.x + u.x, p.y - r.y + u.y, p.z - r.z + u.z},
        {p.x - r.x - u.x, p.y - r.y - u.y, p.z - r.z - u.z},
        {p.x + r.x - u.x, p.y + r.y - u.y, p.z + r.z - u.z},
    };

    D3DXVECTOR2 uv[4];
    // Without a quad-divided link the texture is quartered; a value at or below zero maps the
    // whole texture.
    if (quadDivided && AsFloat(quadDivided)->GetFloat() <= 0.0f) {
      uv[0] = D3DXVECTOR2(0, 0);
      uv[1] = D3DXVECTOR2(1, 0);
      uv[2] = D3DXVECTOR2(1, 1);
      uv[3] = D3DXVECTOR2(0, 1);
    } else {
      // Id 0 takes the top-left quarter, 1 starts at (0.5, 0), 2 at (0, 0.5), and any other id,
      // such as 3 or 7, at (0.5, 0.5).
      const float left = (id != 0 && id != 2) ? 0.5f : 0.0f;
      const float top = (id != 0 && id != 1) ? 0.5f : 0.0f;
      uv[0] = D3DXVECTOR2(left, top);
      uv[1] = D3DXVECTOR2(left + 0.5f, top);
      uv[2] = D3DXVECTOR2(left + 0.5f, top + 0.5f);
      uv[3] = D3DXVECTOR2(left, top + 0.5f);
    }

    if (colourLinked) {
      DWORD colour = 0xFFFFFFFFu;
      if (colours) {
        // Without an alpha link alpha is 255; alpha 0.5 gives trunc(127.5) = 127.
        const std::int32_t alpha = alphas ? TruncToInt32(AsFloat(alphas)->GetFloat() * 255.0f) : 255;
        const D3DXVECTOR3 c = AsVector(colours)->GetVector();
        // Each component is masked to its low byte, so out-of-range values wrap. Alpha 0.5 with
        // colour (1, 0.5, 0.25) gives 0x7FFF7F3F, and a red of 2 gives 510, kept as 0xFE.
        colour = (static_cast<DWORD>(alpha) & 0xFFu) << 24 |
                 (static_cast<DWORD>(TruncToInt32(255.0f * c.x)) & 0xFFu) << 16 |
                 (static_cast<DWORD>(TruncToInt32(255.0f * c.y)) & 0xFFu) << 8 |
                 (static_cast<DWORD>(TruncToInt32(255.0f * c.z)) & 0xFFu);
      }
      for (int j = 0; j < 4; ++j) coloured[4 * s + static_cast<std::size_t>(j)] = {corners[j], colour, uv[j].x, uv[j].y};
    } else {
      for (int j = 0; j < 4; ++j) plain[4 * s + static_cast<std::size_t>(j)] = {corners[j], uv[j].x, uv[j].y};
    }
  }

  // vertexBuffer is null when creation failed, and each update then logs the message below.
  if (vertexBuffer) {
    D3DVERTEXBUFFER_DESC desc{};
    void* data = nullptr;
    if (vertexBuffer->GetDesc(&desc) == D3D_OK && vertexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD) == D3D_OK) {
      const void* source = colourLinked ? static_cast<const void*>(coloured.data()) : plain.data();
      const std::size_t bytes = vertexCount * (colourLinked ? sizeof(SceneryColourVertex) : sizeof(SceneryVertex));
      // The copy is capped at the buffer's reported size, and an empty vertex list skips it.
      if (data && bytes > 0) std::memcpy(data, source, bytes < desc.Size ? bytes : desc.Size);
      vertexBuffer->Unlock();
    }
  } else {
    hostEngine->ErrorMessage("TrackScenery: failed to find base vertex buffer");
  }
}
