/*
 * Builds and refreshes a wall mesh that follows the track: each row is a copy of a cross-section
 * outline, placed in a ring frame interpolated between two neighbouring rings at a position set by
 * the player ring, the start offset and the row spacing. Run chooses between a full build
 * (InitializeBaseClassBuffers sizes the mesh, writes the index list and creates a dynamic vertex
 * buffer) and a vertex-only rewrite (UpdateBuffer). UpdateBuffer reads the links into
 * WallSettings, computes a RowFrame per row, and emits one vertex per point, or four corners per
 * point in stroke mode. It then averages normals over the index list and uploads everything in one
 * lock. The build records builtRowCount, builtVectorCount, strokeMode and builtEveryOther, and
 * updates size themselves from those records, so a build must come before any update.
 */
#include "TrackBarrier.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "d3d9/device.h"
#include "d3d9/math.h"
#include "kestrum/crt.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("8E29E1D5-9B4F-4A55-B72D-29ED84E05FE2");
constexpr const char* kTypeName = "TrackBarrier";

// The order here must match kLinks entry for entry, because GetChild is called with these values;
// kLinkCount is the 28 entries.
enum Link {
  kRingCount, kRingIndex, kRingPos, kRingYawPitchRoll, kPlayerRing, kRowCount, kRowSpacing, kVectorCount,
  kVectorIndex, kVectorArray, kTexturePerSegment, kEveryOther, kStartOffset, kColour, kAlphaStart, kAlphaEnd,
  kUpdateThisFrame, kMatrixArray, kScalerArray, kRingAlphaArray, kVPattern, kRingColourArray, kStrokeThickness,
  kPointColour, kPointAlpha, kPointYAbsolute, kAlternateSpacing, kTaperMax,
  kLinkCount
};

// Links marked optional are the ones the code tests for a null GetChild before reading.
constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::ValueLink("Ring Count"),
    kestrum::ValueLink("Ring Index"),
    kestrum::VectorLink("Ring Pos Array"),
    kestrum::VectorLink("Ring YawPitchRoll"),
    kestrum::ValueLink("Player Ring (including decimal)"),
    kestrum::ValueLink("Row Count"),
    kestrum::ValueLink("Row Spacing"),
    kestrum::ValueLink("VectorCount"),
    kestrum::ValueLink("VectorIndex"),
    kestrum::VectorLink("VectorArray"),
    kestrum::ValueLink("Texture Per Segment?"),
    kestrum::ValueLink("Draw Every Other Section only? (optional)"),
    kestrum::ValueLink("Start Offset (default:-2)"),
    kestrum::VectorLink("Color (Optional, Default:White) - Enables alpha interpolation"),
    kestrum::ValueLink("Alpha Start (optional)"),
    kestrum::ValueLink("Alpha End (optional)"),
    kestrum::ValueLink("Update This Frame? (optional)"),
    kestrum::MatrixLink("Matrix Array (optional - replaces pos/rot arrays)"),
    kestrum::ValueLink("Ring. Scaler Array (optional)"),
    kestrum::ValueLink("Ring Alpha Array (optional)"),
    kestrum::ValueLink("UV (V) Pattern (default==mirrored, int==rows per full texture)"),
    kestrum::VectorLink("Ring Color Array (optional)"),
    kestrum::ValueLink("Stroke Thickness (0 for normal rendering)"),
    kestrum::VectorLink("Vector Array: Color (optional)"),
    kestrum::ValueLink("Vector Array: Alpha? (optional)"),
    kestrum::ValueLink("Vector Array: Y Pos Absolute? (optional)"),
    kestrum::ValueLink("Row Spacing: Alternate (optional)"),
    kestrum::ValueLink("Taper Y Maximum (optional)"),
};

// The same identity is passed both to KESTRUM_PLUGIN and to DeclareChannel in the constructor.
constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kMeshBaseGuid, kestrum::TypeFill::Plain};


using kestrum::TruncToInt32;

using kestrum::AsFloat;
using kestrum::AsMatrix;
using kestrum::AsVector;
using kestrum::FloatOr;
using kestrum::IsOn;
using kestrum::SetIndexed;

// The closed-outline test: every coordinate of the first point within 0.1 of the last's.
bool Closed(const D3DXVECTOR3& first, const D3DXVECTOR3& last) {
  // The comparison is done in double and includes both bounds, so for example 1.1 against 1.0
  // counts as near.
  auto near = [](float f, float l) {
    const double fd = f, ld = l;
    return ld - 0.1 <= fd && fd <= ld + 0.1;
  };
  return near(first.x, last.x) && near(first.y, last.y) && near(first.z, last.z);
}

// The mesh sizes for R rows of V points, or false when the mesh base cannot
// hold them; counts below 1 give an empty mesh.
bool MeshSizes(std::int64_t rows, std::int64_t points, bool stroke, std::int32_t* vertices, std::int32_t* indices) {
  *vertices = 0;
  *indices = 0;
  // Both counts are rejected before any multiplication, which keeps the products within int64.
  if (rows > Zel_DX8_ObjectDataChannel::kMaxVertices || points > Zel_DX8_ObjectDataChannel::kMaxVertices) return false;
  if (rows < 1 || points < 1) return true;
  const std::int64_t v = (stroke ? 4 : 1) * points * rows;  // each factor is below 2^31
  // A surface gets two triangles for each pair of neighbouring points between neighbouring rows;
  // for example R=3 and V=4 gives 12 vertices and 6*3*2=36 indices. A stroke with R=2 and V=3
  // gives 24 vertices and 12*21-6=246 indices.
  const std::int64_t i = stroke ? 12 * (v - points) - 6 * (rows - 1) : 6 * (points - 1) * (rows - 1);
  if (v > Zel_DX8_ObjectDataChannel::kMaxVertices || i > Zel_DX8_ObjectDataChannel::kMaxIndices) return false;
  *vertices = static_cast<std::int32_t>(v);
  *indices = static_cast<std::int32_t>(i);
  return true;
}

// A channel value in 0..1 as a colour byte's integer (before masking).
std::int32_t Byte(float v) { return TruncToInt32(v * 255.0f); }

// Packs in A8R8G8B8 order. Each argument keeps only its low 8 bits, so 256 packs as 0.
DWORD Pack(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b) {
  return (static_cast<DWORD>(a) & 0xFFu) << 24 | (static_cast<DWORD>(r) & 0xFFu) << 16 |
         (static_cast<DWORD>(g) & 0xFFu) << 8 | (static_cast<DWORD>(b) & 0xFFu);
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

}  // namespace

KESTRUM_PLUGIN(Zel_TrackBarrier, kIdentity, kLinks, kLinkCount)

Zel_TrackBarrier::Zel_TrackBarrier()
    : builtRowCount(std::numeric_limits<float>::quiet_NaN()),
      builtVectorCount(0.0f),
      meshVertexCount(0),
      meshIndexCount(0),
      strokeMode(false),
      strokeThickness(0.0f) {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  // A false buffersBuilt makes the first Run build. builtRowCount starts as NaN, which equals no
  // row count, so Run keeps clearing this flag until a build has recorded a count.
  buffersBuilt = false;
  builtEveryOther = false;
}

// The build record is copied together with the base, so a copy whose buffersBuilt is true goes
// straight to updates until its counts change.
Zel_TrackBarrier::Zel_TrackBarrier(const Zel_TrackBarrier& other)
    : Zel_DX8_ObjectDataChannel(other),
      buffersBuilt(other.buffersBuilt),
      builtRowCount(other.builtRowCount),
      builtVectorCount(other.builtVectorCount),
      builtEveryOther(other.builtEveryOther),
      meshVertexCount(other.meshVertexCount),
      meshIndexCount(other.meshIndexCount),
      strokeMode(other.strokeMode),
      strokeThickness(other.strokeThickness) {}

Zel_TrackBarrier& Zel_TrackBarrier::operator=(const Zel_TrackBarrier& other) {
  Zel_DX8_ObjectDataChannel::operator=(other);
  buffersBuilt = other.buffersBuilt;
  builtRowCount = other.builtRowCount;
  builtVectorCount = other.builtVectorCount;
  builtEveryOther = other.builtEveryOther;
  meshVertexCount = other.meshVertexCount;
  meshIndexCount = other.meshIndexCount;
  strokeMode = other.strokeMode;
  strokeThickness = other.strokeThickness;
  return *this;
}

Zel_TrackBarrier::~Zel_TrackBarrier() = default;

void Zel_TrackBarrier::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

// Clearing the flag makes the next Run rebuild, which recreates the vertex buffer after the base
// has released its device objects.
void Zel_TrackBarrier::InvalidateDeviceObjects() {
  Zel_DX8_ObjectDataChannel::InvalidateDeviceObjects();
  buffersBuilt = false;
}

bool Zel_TrackBarrier::GetIfObjectIsVisible() { return true; }

// The normal is (b-a)×(c-a), normalised, so the winding order sets its sign; a=(0,0,0), b=(1,0,0),
// c=(0,1,0) gives (0,0,1).
D3DXVECTOR3 Zel_TrackBarrier::GetTriangleNormal(D3DXVECTOR3* a, D3DXVECTOR3* b, D3DXVECTOR3* c) {
  D3DXVECTOR3 u, w, n;
  D3DXVec3Subtract(&u, b, a);
  D3DXVec3Subtract(&w, c, a);
  D3DXVec3Cross(&n, &u, &w);
  D3DXVec3Normalize(&n, &n);
  return n;
}

void Zel_TrackBarrier::CallChannel() {
  kestrum::GuardRun(*this, [this] { Run(); });
}

void Zel_TrackBarrier::Run() {
  Vyr_Channel* rows = GetChild(kRowCount);
  Vyr_Channel* points = GetChild(kVectorCount);
  Vyr_Channel* everyOther = GetChild(kEveryOther);
  Vyr_Channel* updateThisFrame = GetChild(kUpdateThisFrame);
  // Turning every-other on after a build made without it forces a rebuild, because rows are left
  // out through the index list.
  if (IsOn(everyOther) && !builtEveryOther) buffersBuilt = false;
  // Without a row count or a point count, nothing is built, updated or streamed.
  if (!rows || !points) return;
  if (builtRowCount != AsFloat(rows)->GetFloat()) buffersBuilt = false;
  if (!buffersBuilt) {
    InitializeBaseClassBuffers();
    UpdateBuffer();
  } else if (!updateThisFrame || AsFloat(updateThisFrame)->GetFloat() > 0.0f) {
    UpdateBuffer();
  }
  // The current vertex data is streamed on every Run, whether or not it was rewritten this frame.
  StreamVertexData();
}

void Zel_TrackBarrier::InitializeBaseClassBuffers() {
  Vyr_Channel* rows = GetChild(kRowCount);
  Vyr_Channel* pointCount = GetChild(kVectorCount);
  Vyr_Channel* pointIndex = GetChild(kVectorIndex);
  Vyr_Channel* pointArray = GetChild(kVectorArray);

  // Whether the cross-section, as it stands now, closes on itself.
  bool closedOutline = false;
  if (pointCount && pointIndex && pointArray) {
    const std::int32_t n = TruncToInt32(AsFloat(pointCount)->GetFloat());
    // A longer outline cannot be a mesh (the build below leaves it empty).
    if (n >= 1 && n <= kMaxVertices) {
      D3DXVECTOR3 first(0, 0, 0), last(0, 0, 0);
      // Each point is selected by its index and read, but only the first and last are kept.
      for (std::int32_t i = 0; i < n; ++i) {
        SetIndexed(pointIndex, i);
        last = AsVector(pointArray)->GetVector();
        if (i == 0) first = last;
      }
      closedOutline = Closed(first, last);
    }
  }
  // Stroke or surface, and whether every other row is left out.
  strokeMode = false;
  // Stroke mode needs a thickness above 0. When the link is absent, strokeThickness keeps its
  // earlier value but strokeMode stays false.
  if (Vyr_Channel* stroke = GetChild(kStrokeThickness)) {
    strokeThickness = AsFloat(stroke)->GetFloat();
    strokeMode = strokeThickness > 0.0f;
  }
  builtEveryOther = IsOn(GetChild(kEveryOther));
  // The sizes this build is for, kept to tell later updates when to rebuild.
  if (!rows || !pointCount) return;
  builtRowCount = AsFloat(rows)->GetFloat();
  builtVectorCount = AsFloat(pointCount)->GetFloat();
  Release();

  // Counts below 1 give an empty mesh, and so do counts no mesh can hold.
  const std::int64_t R = TruncToInt32(builtRowCount);
  const std::int64_t V = TruncToInt32(builtVectorCount);
  // On failure MeshSizes has zeroed both counts, so an empty mesh is still created and
  // buffersBuilt is set.
  if (!MeshSizes(R, V, strokeMode, &meshVertexCount, &meshIndexCount)) {
    hostEngine->ErrorMessage(("TrackBarrier: " + std::to_string(R) + " rows of " + std::to_string(V) +
                              " points are more than a mesh can hold; the wall is left empty")
                                 .c_str());
  }
  SetVertexCount(meshVertexCount);

  // Marks the layout: position, normal, colour, one texture coordinate.
  const int vertices = GetVertexCount();
  // Placeholder values only; UpdateBuffer overwrites position, normal, coordinates and colour.
  for (int k = 0; k < vertices; ++k) {
    SetVertexPosition(D3DXVECTOR3(0, 0, 0), k);
    SetVertexNormal(D3DXVECTOR3(0, 0, 0), k);
    SetVertexTUCoord(0, D3DXVECTOR2(0, 0), k);
    SetVertexColor(0xFFFF21FFu, k);
  }

  // The index list, the rows farthest along the track first.
  SetIndexCount(meshIndexCount);
  if (meshVertexCount > 0) {
    if (strokeMode) {
      // A stroke fills only part of its index list, so the whole list is zeroed first.
      for (std::int32_t p = 0; p < meshIndexCount; ++p) SetIndex(0, p);
    }
    std::int32_t w = 0;
    // Writing index 0 in all three slots makes a triangle of zero area; this is how skipped rows
    // and joins are hidden.
    auto put = [&](std::int64_t value, bool zero) {
      SetIndex(zero ? 0u : static_cast<DWORD>(value), w);
      ++w;
    };
    // A stroke of one row has no next row to join: its passes would name
    // vertices past the end of the mesh, so it keeps the list's zeros.
    const bool strokeRows = !strokeMode || R >= 2;
    for (std::int64_t g = 0; g < R && strokeRows; ++g) {
      // For R=3, g runs 0, 1, 2, giving r = 1, 0, -1. The r=-1 pass writes nothing for a surface
      // because w has already reached meshIndexCount.
      const std::int64_t r = R - 2 - g;
      // For R=4 the skipped passes are g=0 and g=2, which are the row pairs r=2 and r=0.
      const bool skip = builtEveryOther && g % 2 == 0;
      if (!strokeMode) {
        for (std::int64_t t = 0; t <= V - 2 && w < meshIndexCount; ++t) {
          const std::int64_t a = r * V + t;
          // For V=4 and r=0, the point t=0 gives triangles (0,4,5) and (0,5,1): row r's point, the
          // next row's same point and its neighbour.
          for (std::int64_t value : {a, a + V, a + V + 1, a, a + V + 1, a + 1}) put(value, skip);
        }
      } else {
        for (std::int64_t t = 0; t <= V - 1 && w < meshIndexCount - 1; ++t) {
          // b is corner 0 of point t in row r, with four corners per point; for the r=-1 pass it
          // is clamped to 0.
          std::int64_t b = 4 * (r * V + t);
          if (b < 0) b = 0;
          // On a closed outline the last point repeats the first, so its row-to-row join is zeroed
          // to avoid a duplicate.
          const bool zero = skip || (closedOutline && t == V - 1);
          // Joins corners 0 and 1 of this point to corners 2 and 3 of the same point one row on,
          // at b+4V.
          for (std::int64_t value : {b, b + 4 * V + 2, b + 4 * V + 3, b, b + 4 * V + 3, b + 1}) put(value, zero);
          if (t < V - 1)
            for (std::int64_t value : {b + 1, b + 4, b + 6, b + 1, b + 6, b + 3}) put(value, zero);
        }
      }
    }
  }

  // A buffer the updates rewrite whole each time.
  vertexBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  CreateVertexBuffer();
  buffersBuilt = true;
}

// Everything one update reads before it writes: the settings, the links it
// cannot do without, and the cross-section.
struct Zel_TrackBarrier::WallSettings {
  // Taper is on whenever the taper link exists.
  bool taperOn;
  float taperMax;
  // Base colour defaults to white when no colour link is given.
  std::int32_t baseRed = 255, baseGreen = 255, baseBlue = 255;
  Vyr_Channel* ringColour;
  // V coordinates alternate 0 and 1 between rows unless a positive pattern value is set.
  bool vMirrored = true;
  float vPattern = 0.0f;
  Vyr_Channel* scaler;
  bool fadeOn;
  // Row numbers between which the fade runs.
  std::int64_t alphaStart = 0, alphaEnd = 0;
  Vyr_Channel* ringAlpha;
  // Ring alpha applies only when no fade is set.
  bool ringAlphaOn;
  // Defaults to -2 rings when the link is absent.
  float startOffset;

  Vyr_Channel *ringCountLink, *ringIndex, *ringPos, *ringAngles, *player, *spacingLink, *pointIndex, *pointArray,
      *matrices;
  bool matrixMode;

  bool texturePerSegment;
  // Taken from the build record, not from the live links, so the vertex layout matches the buffer
  // that was built.
  std::int64_t rows, pointCount;
  float playerRing, spacing, ringCountF;
  std::int64_t ringCount;
  Vyr_Channel* alternate;
  float alternateSpacing;
  std::vector<D3DXVECTOR3> points;
  // True only for a closed outline of two or more points.
  bool wrapNeighbours;
  Vyr_Channel *pointYAbsolute, *pointAlpha, *pointColour;
};

// Where one row stands: the ring frame between two rings, and its scale, taper and alpha.
struct Zel_TrackBarrier::RowFrame {
  // Row number, starting at 0.
  std::int64_t m;
  // Fractional ring position of the row; i0 is its integer part.
  float p;
  std::int64_t i0;
  bool pastEnd;
  D3DXMATRIX world;
  // Used only with the position and angle arrays; in matrix mode the matrix carries the
  // translation.
  D3DXVECTOR3 translation;
  float scale;
  float taper;
  // Row alpha, from 0 to 255.
  std::int64_t alpha;
};

bool Zel_TrackBarrier::ReadWallSettings(WallSettings& w) {
  // The settings read before the required links are tested, in this order.
  if (Vyr_Channel* stroke = GetChild(kStrokeThickness)) strokeThickness = AsFloat(stroke)->GetFloat();
  Vyr_Channel* taperLink = GetChild(kTaperMax);
  w.taperOn = taperLink != nullptr;
  w.taperMax = FloatOr(taperLink, 0.0f);
  if (Vyr_Channel* colour = GetChild(kColour)) {
    const D3DXVECTOR3 c = AsVector(colour)->GetVector();
    w.baseRed = Byte(c.x);
    w.baseGreen = Byte(c.y);
    w.baseBlue = Byte(c.z);
  }
  w.ringColour = GetChild(kRingColourArray);
  if (Vyr_Channel* pattern = GetChild(kVPattern)) {
    const float value = AsFloat(pattern)->GetFloat();
    // A value of 0 or below keeps the mirrored pattern.
    if (value > 0.0f) {
      w.vMirrored = false;
      w.vPattern = value;
    }
  }
  w.scaler = GetChild(kScalerArray);
  Vyr_Channel* alphaStartLink = GetChild(kAlphaStart);
  Vyr_Channel* alphaEndLink = GetChild(kAlphaEnd);
  // A fade needs both the start and end links.
  w.fadeOn = alphaStartLink && alphaEndLink;
  if (w.fadeOn) {
    w.alphaStart = TruncToInt32(AsFloat(alphaStartLink)->GetFloat());
    w.alphaEnd = TruncToInt32(AsFloat(alphaEndLink)->GetFloat());
  }
  w.ringAlpha = GetChild(kRingAlphaArray);
  w.ringAlphaOn = w.ringAlpha && !w.fadeOn;
  w.startOffset = FloatOr(GetChild(kStartOffset), -2.0f);

  // The links no update can do without.
  w.ringCountLink = GetChild(kRingCount);
  w.ringIndex = GetChild(kRingIndex);
  w.ringPos = GetChild(kRingPos);
  w.ringAngles = GetChild(kRingYawPitchRoll);
  w.player = GetChild(kPlayerRing);
  w.spacingLink = GetChild(kRowSpacing);
  w.pointIndex = GetChild(kVectorIndex);
  w.pointArray = GetChild(kVectorArray);
  w.matrices = GetChild(kMatrixArray);
  // A false return makes UpdateBuffer write nothing, so the buffer keeps its previous contents.
  if (!w.ringCountLink || !w.ringIndex || !w.player || !w.spacingLink || !w.pointIndex || !w.pointArray) return false;
  // Without matrices, both the position and angle arrays are required.
  if (!w.matrices && (!w.ringPos || !w.ringAngles)) return false;
  w.matrixMode = w.matrices != nullptr;

  // The rest of the settings and the cross-section.
  w.texturePerSegment = IsOn(GetChild(kTexturePerSegment));
  std::int64_t R = TruncToInt32(builtRowCount);
  std::int64_t V = TruncToInt32(builtVectorCount);
  std::int32_t expectVertices = 0, expectIndices = 0;
  // A mesh that is too large becomes an empty wall: no rows and no points.
  if (!MeshSizes(R, V, strokeMode, &expectVertices, &expectIndices)) R = V = 0;  // an empty wall
  w.rows = R < 0 ? 0 : R;
  w.pointCount = V < 0 ? 0 : V;
  w.playerRing = AsFloat(w.player)->GetFloat();
  w.spacing = AsFloat(w.spacingLink)->GetFloat();
  w.ringCountF = AsFloat(w.ringCountLink)->GetFloat();
  w.ringCount = TruncToInt32(w.ringCountF);
  w.alternate = GetChild(kAlternateSpacing);
  w.alternateSpacing = FloatOr(w.alternate, 0.0f);

  w.points.resize(static_cast<std::size_t>(w.pointCount));
  for (std::int64_t i = 0; i < w.pointCount; ++i) {
    SetIndexed(w.pointIndex, i);
    w.points[static_cast<std::size_t>(i)] = AsVector(w.pointArray)->GetVector();
  }
  // Only the stored points are compared here, unlike the build, which reads the links again.
  const bool closedOutline = w.pointCount >= 1 && Closed(w.points.front(), w.points.back());
  // Neighbours wrap round a closed outline; an outline of one point has no
  // other point to wrap to.
  w.wrapNeighbours = closedOutline && w.pointCount >= 2;

  w.pointYAbsolute = GetChild(kPointYAbsolute);
  w.pointAlpha = GetChild(kPointAlpha);
  w.pointColour = GetChild(kPointColour);
  return true;
}

Zel_TrackBarrier::RowFrame Zel_TrackBarrier::RowTransform(const WallSettings& w, std::int64_t m, bool& pastEnd) {
  RowFrame r{};
  r.m = m;
  // With the alternate link present, even rows use the alternate spacing and odd rows use the
  // normal spacing.
  const float s = (w.alternate && m % 2 == 0) ? w.alternateSpacing : w.spacing;
  // For example, with player ring 10.5, start offset -2, spacing 0.5 and m=3, p is 10.0, so i0 is
  // 10 and f is 0.
  r.p = (w.playerRing + w.startOffset) + static_cast<float>(m) * s;
  r.i0 = TruncToInt32(r.p);
  float f = r.p - static_cast<float>(r.i0);
  // Clamps to the last pair of rings. With 50 rings, p=49.3 gives i0=48 and f=0, and pastEnd stays
  // set for the rest of this update.
  if (r.i0 >= w.ringCount - 2) {
    pastEnd = true;
    r.i0 = w.ringCount - 2;
    f = 0.0f;
  }
  // Rows need not come in ring order (alternate spacing): once one row has
  // passed the end, every later row of the update is flattened.
  r.pastEnd = pastEnd;
  const std::int64_t i1 = r.i0 + 1;

  r.translation = D3DXVECTOR3(0, 0, 0);
  // Blends the two ring matrices element by element using the fraction f.
  if (w.matrixMode) {
    SetIndexed(w.ringIndex, r.i0);
    const D3DXMATRIX m0 = AsMatrix(w.matrices)->GetMatrix();
    SetIndexed(w.ringIndex, i1);
    const D3DXMATRIX m1 = AsMatrix(w.matrices)->GetMatrix();
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) r.world.m[a][b] = m0.m[a][b] + (m1.m[a][b] - m0.m[a][b]) * f;
  } else {
    SetIndexed(w.ringIndex, r.i0);
    const D3DXVECTOR3 p0 = AsVector(w.ringPos)->GetVector();
    const D3DXVECTOR3 a0 = AsVector(w.ringAngles)->GetVector();
    SetIndexed(w.ringIndex, i1);
    const D3DXVECTOR3 p1 = AsVector(w.ringPos)->GetVector();
    const D3DXVECTOR3 a1 = AsVector(w.ringAngles)->GetVector();
    D3DXQUATERNION q0, q1, q;
    // The angle vector is read as yaw, pitch, roll, each negated before building the quaternion.
    D3DXQuaternionRotationYawPitchRoll(&q0, -a0.x, -a0.y, -a0.z);
    D3DXQuaternionRotationYawPitchRoll(&q1, -a1.x, -a1.y, -a1.z);
    D3DXQuaternionSlerp(&q, &q0, &q1, f);
    D3DXMatrixRotationQuaternion(&r.world, &q);
    r.translation = D3DXVECTOR3(p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f, p0.z + (p1.z - p0.z) * f);
  }
  // Read while the ring index is still set to i1.
  r.scale = FloatOr(w.scaler, 1.0f);
  r.taper = 1.0f;
  // Taper ramps at both ends. For example p=49 gives 0.5, and with 1000 rings p=900 gives
  // (1000-900)/200 = 0.5; anywhere else it is 1.
  if (w.taperOn) {
    if (r.p < 100.0f)
      r.taper = (r.p + 1.0f) / 100.0f;
    else if (r.p + 200.0f > w.ringCountF)
      r.taper = (w.ringCountF - r.p) / 200.0f;
  }
  r.alpha = 255;
  // Fade example: with start 10 and end 20, m=15 gives 5/10*255, truncated to 127, so alpha is
  // 128; m=30 gives 510, which clamps to 0.
  if (w.fadeOn && m > w.alphaStart) {
    const std::int64_t span = w.alphaEnd - w.alphaStart;
    if (span == 0) {
      r.alpha = 0;
    } else if (span < 0) {
      r.alpha = 255;
    } else {
      // The quotient is positive here, so INT32_MIN means it passed the int
      // range: the row lies far beyond the end of the fade.
      const std::int32_t faded =
          TruncToInt32(static_cast<float>(m - w.alphaStart) / static_cast<float>(span) * 255.0f);
      r.alpha = faded == INT32_MIN ? 0 : 255 - static_cast<std::int64_t>(faded);
      if (r.alpha > 255) r.alpha = 255;
      if (r.alpha < 0) r.alpha = 0;
    }
  } else if (w.ringAlphaOn) {
    // Ring alpha is read at the lower ring, i0.
    SetIndexed(w.ringIndex, r.i0);
    r.alpha = Byte(AsFloat(w.ringAlpha)->GetFloat());
  }
  return r;
}

// One vertex per point of the cross-section.
BarrierVertex Zel_TrackBarrier::RowVertex(const WallSettings& w, const RowFrame& r, std::int64_t t) {
  D3DXVECTOR3 l = w.points[static_cast<std::size_t>(t)];
  const float y0 = l.y;
  // Only the height is scaled.
  l.y = l.y * r.scale;
  if (w.taperOn) {
    const float tapered = l.y * r.taper;
    // The tapered height is capped at taperMax.
    l.y = tapered < w.taperMax ? tapered : w.taperMax;
  }
  // Past the end, the point collapses to the frame origin, so the whole row becomes a single point
  // at the ring.
  if (r.pastEnd) {
    l.x *= 0.0f;
    l.y *= 0.0f;
    l.z *= 0.0f;
  }
  if (r.i0 < 3) l.x = 0.0f;  // the first rings of the track have no width
  // In matrix mode the matrix already includes translation; otherwise the interpolated position is
  // added afterwards.
  D3DXVec3TransformCoord(&l, &l, &r.world);
  if (!w.matrixMode) D3DXVec3Add(&l, &l, &r.translation);
  // Restores the outline's raw height, ignoring scale, taper and the ring frame. It is read per
  // point because UpdateBuffer selects the point first.
  if (IsOn(w.pointYAbsolute)) l.y = y0;
  BarrierVertex vx{};
  vx.position = l;
  // Per segment, U alternates between 0 and 1; otherwise U spans 0 to 1 across the outline, so V=5
  // and t=2 gives 0.5.
  if (w.texturePerSegment)
    vx.u = t % 2 == 0 ? 0.0f : 1.0f;
  else
    vx.u = w.pointCount == 1 ? 0.0f : static_cast<float>(t) / static_cast<float>(w.pointCount - 1);
  // In pattern mode, vPattern=4 and m=6 gives V=1.5.
  vx.v = w.vMirrored ? (r.m % 2 == 0 ? 0.0f : 1.0f) : static_cast<float>(r.m) / w.vPattern;
  // A point alpha link overrides the row alpha.
  const std::int64_t alpha = w.pointAlpha ? Byte(AsFloat(w.pointAlpha)->GetFloat()) : r.alpha;
  std::int32_t red = w.baseRed, green = w.baseGreen, blue = w.baseBlue;
  // The ring colour is read at whichever ring index RowTransform set last.
  if (w.ringColour) {
    D3DXVECTOR3 pc(1, 1, 1);
    if (w.pointColour) pc = AsVector(w.pointColour)->GetVector();
    const D3DXVECTOR3 c = AsVector(w.ringColour)->GetVector();
    // With both links present, the point and ring colours are multiplied channel by channel.
    if (w.pointColour) {
      red = TruncToInt32(pc.x * c.x * 255.0f);
      green = TruncToInt32(pc.y * c.y * 255.0f);
      blue = TruncToInt32(pc.z * c.z * 255.0f);
    } else {
      red = Byte(c.x);
      green = Byte(c.y);
      blue = Byte(c.z);
    }
  }
  vx.colour = Pack(static_cast<std::int32_t>(alpha), red, green, blue);
  return vx;
}

// Four corners per point, offset along the outline's direction.
void Zel_TrackBarrier::StrokeCorners(const WallSettings& w, const RowFrame& r, std::int64_t t,
                                     BarrierVertex (&out)[4]) {
  const std::int64_t V = w.pointCount;
  const D3DXVECTOR3& point = w.points[static_cast<std::size_t>(t)];
  // On a closed outline the ends skip the repeated point: for V=5, t=0 uses prev=3 and next=1. On
  // an open outline each end uses itself as its missing neighbour.
  const std::int64_t prev = t > 0 ? t - 1 : (w.wrapNeighbours ? V - 2 : 0);
  const std::int64_t next = t < V - 1 ? t + 1 : (w.wrapNeighbours ? 1 : V - 1);
  D3DXVECTOR3 d;
  D3DXVec3Subtract(&d, &w.points[static_cast<std::size_t>(next)], &w.points[static_cast<std::size_t>(prev)]);
  d = Unit(d);
  D3DXVec3Scale(&d, &d, strokeThickness);
  const float st = strokeThickness;
  // Corners sit at ±d along the outline and ±st along local z. Corners 0 and 1 are on the + side,
  // matching the index passes.
  const D3DXVECTOR3 corners[4] = {
      {point.x - d.x, point.y - d.y, point.z - d.z + st},
      {point.x + d.x, point.y + d.y, point.z + d.z + st},
      {point.x - d.x, point.y - d.y, point.z - d.z - st},
      {point.x + d.x, point.y + d.y, point.z + d.z - st},
  };
  // Points whose parity matches the row's parity get the flipped UV set.
  const bool sameParity = (r.m % 2) == (t % 2);
  static const float kSameUv[4][2] = {{1, 1}, {0, 1}, {0, 1}, {1, 1}};
  static const float kOtherUv[4][2] = {{0, 0}, {1, 0}, {1, 0}, {0, 0}};
  for (int j = 0; j < 4; ++j) {
    D3DXVECTOR3 l = corners[j];
    // Stroke corners are scaled but never tapered.
    l.y = l.y * r.scale;
    if (r.pastEnd) {
      l.x *= 0.0f;
      l.y *= 0.0f;
      l.z *= 0.0f;
    }
    D3DXVec3TransformCoord(&l, &l, &r.world);
    if (!w.matrixMode) D3DXVec3Add(&l, &l, &r.translation);
    BarrierVertex vx{};
    vx.position = l;
    vx.u = sameParity ? kSameUv[j][0] : kOtherUv[j][0];
    vx.v = sameParity ? kSameUv[j][1] : kOtherUv[j][1];
    // Stroke colour ignores the point colour and point alpha links, and uses the row alpha.
    std::int32_t red = w.baseRed, green = w.baseGreen, blue = w.baseBlue;
    if (w.ringColour) {
      const D3DXVECTOR3 c = AsVector(w.ringColour)->GetVector();
      red = Byte(c.x);
      green = Byte(c.y);
      blue = Byte(c.z);
    }
    vx.colour = Pack(static_cast<std::int32_t>(r.alpha), red, green, blue);
    out[j] = vx;
  }
}

// Each vertex's normal is the average of the face normals around it; a vertex
// no triangle uses keeps (0, 0, 0).
void Zel_TrackBarrier::AverageNormals(std::vector<BarrierVertex>& vertices) {
  const std::size_t vertexCount = vertices.size();
  std::vector<D3DXVECTOR3> sums(vertexCount, D3DXVECTOR3(0, 0, 0));
  std::vector<std::int32_t> uses(vertexCount, 0);
  // Walks the index list three indices at a time, one triangle per step.
  for (std::int64_t p = 0; p < meshIndexCount; p += 3) {
    const DWORD i0 = GetIndexes(static_cast<DWORD>(p));
    const DWORD i1 = GetIndexes(static_cast<DWORD>(p + 1));
    const DWORD i2 = GetIndexes(static_cast<DWORD>(p + 2));
    // Triangles that name vertices beyond the written data are left out.
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const D3DXVECTOR3 n = GetTriangleNormal(&vertices[i0].position, &vertices[i1].position, &vertices[i2].position);
    for (DWORD i : {i0, i1, i2}) {
      D3DXVec3Add(&sums[i], &sums[i], &n);
      ++uses[i];
    }
  }
  for (std::size_t i = 0; i < vertexCount; ++i) {
    if (uses[i] == 0) continue;
    const float count = static_cast<float>(uses[i]);
    // Dividing by the count does not change the direction; only the final normalisation sets the
    // length.
    vertices[i].normal = Unit(D3DXVECTOR3(sums[i].x / count, sums[i].y / count, sums[i].z / count));
  }
}

// One discard lock, one copy.
void Zel_TrackBarrier::Upload(const std::vector<BarrierVertex>& vertices) {
  if (!vertexBuffer) {
    hostEngine->ErrorMessage("TrackBarrier: failed to find base vertex buffer");
    return;
  }
  D3DVERTEXBUFFER_DESC desc{};
  void* data = nullptr;
  // Offset 0 and size 0 lock the whole buffer, and the discard flag replaces its contents.
  if (vertexBuffer->GetDesc(&desc) == D3D_OK && vertexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD) == D3D_OK) {
    const std::size_t bytes = vertices.size() * sizeof(BarrierVertex);
    // Copies at most the buffer's size, even if more vertices were produced.
    if (data && !vertices.empty()) std::memcpy(data, vertices.data(), bytes < desc.Size ? bytes : desc.Size);
    vertexBuffer->Unlock();
  }
}

void Zel_TrackBarrier::UpdateBuffer() {
  WallSettings w;
  if (!ReadWallSettings(w)) return;

  // A negative vertex count from the base is treated as 0.
  const std::size_t vertexCount = static_cast<std::size_t>(GetVertexCount() > 0 ? GetVertexCount() : 0);
  std::vector<BarrierVertex> vertices(vertexCount, BarrierVertex{});
  std::size_t k = 0;
  bool pastEnd = false;
  // Vertices beyond the buffer are counted but dropped.
  auto emit = [&](const BarrierVertex& vx) {
    if (k < vertexCount) vertices[k] = vx;
    ++k;
  };
  // Row-major order, so each vertex lands at r*V+t, or at 4*(r*V+t) for strokes, matching the
  // index list.
  for (std::int64_t m = 0; m < w.rows; ++m) {
    const RowFrame r = RowTransform(w, m, pastEnd);
    for (std::int64_t t = 0; t < w.pointCount; ++t) {
      // Selects the point so that the per-point links read this point's values.
      SetIndexed(w.pointIndex, t);
      if (!strokeMode) {
        emit(RowVertex(w, r, t));
      } else {
        BarrierVertex corners[4];
        StrokeCorners(w, r, t, corners);
        for (const BarrierVertex& vx : corners) emit(vx);
      }
    }
  }
  // Normals are computed only after every position is written, because each one depends on its
  // neighbours.
  AverageNormals(vertices);
  Upload(vertices);
}
