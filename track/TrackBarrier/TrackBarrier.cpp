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

enum Link {
  kRingCount, kRingIndex, kRingPos, kRingYawPitchRoll, kPlayerRing, kRowCount, kRowSpacing, kVectorCount,
  kVectorIndex, kVectorArray, kTexturePerSegment, kEveryOther, kStartOffset, kColour, kAlphaStart, kAlphaEnd,
  kUpdateThisFrame, kMatrixArray, kScalerArray, kRingAlphaArray, kVPattern, kRingColourArray, kStrokeThickness,
  kPointColour, kPointAlpha, kPointYAbsolute, kAlternateSpacing, kTaperMax,
  kLinkCount
};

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

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kMeshBaseGuid, kestrum::TypeFill::Plain};


using kestrum::TruncToInt32;

Zel_FloatChannel* AsFloat(Vyr_Channel* c) { return static_cast<Zel_FloatChannel*>(c); }
Zel_VectorChannel* AsVector(Vyr_Channel* c) { return static_cast<Zel_VectorChannel*>(c); }
Zel_MatrixChannel* AsMatrix(Vyr_Channel* c) { return static_cast<Zel_MatrixChannel*>(c); }

// A flag link is on when it is filled and its value is above 0.
bool On(Vyr_Channel* c) { return c && AsFloat(c)->GetFloat() > 0.0f; }

void SetIndexChild(Vyr_Channel* index, std::int64_t i) { AsFloat(index)->SetFloat(static_cast<float>(i)); }

// The closed-outline test: every coordinate of the first point within 0.1 of the last's.
bool Closed(const D3DXVECTOR3& first, const D3DXVECTOR3& last) {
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
  if (rows > Zel_DX8_ObjectDataChannel::kMaxVertices || points > Zel_DX8_ObjectDataChannel::kMaxVertices) return false;
  if (rows < 1 || points < 1) return true;
  const std::int64_t v = (stroke ? 4 : 1) * points * rows;  // each factor is below 2^31
  const std::int64_t i = stroke ? 12 * (v - points) - 6 * (rows - 1) : 6 * (points - 1) * (rows - 1);
  if (v > Zel_DX8_ObjectDataChannel::kMaxVertices || i > Zel_DX8_ObjectDataChannel::kMaxIndices) return false;
  *vertices = static_cast<std::int32_t>(v);
  *indices = static_cast<std::int32_t>(i);
  return true;
}

// A channel value in 0..1 as a colour byte's integer (before masking).
std::int32_t Byte(float v) { return TruncToInt32(v * 255.0f); }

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
  buffersBuilt = false;
  builtEveryOther = false;
}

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

void Zel_TrackBarrier::InvalidateDeviceObjects() {
  Zel_DX8_ObjectDataChannel::InvalidateDeviceObjects();
  buffersBuilt = false;
}

bool Zel_TrackBarrier::GetIfObjectIsVisible() { return true; }

D3DXVECTOR3 Zel_TrackBarrier::GetTriangleNormal(D3DXVECTOR3* a, D3DXVECTOR3* b, D3DXVECTOR3* c) {
  D3DXVECTOR3 u, w, n;
  D3DXVec3Subtract(&u, b, a);
  D3DXVec3Subtract(&w, c, a);
  D3DXVec3Cross(&n, &u, &w);
  D3DXVec3Normalize(&n, &n);
  return n;
}

void Zel_TrackBarrier::CallChannel() {
  kestrum::GuardRun(*this, "TrackBarrier", [this] { Run(); });
}

void Zel_TrackBarrier::Run() {
  Vyr_Channel* rows = GetChild(kRowCount);
  Vyr_Channel* points = GetChild(kVectorCount);
  Vyr_Channel* everyOther = GetChild(kEveryOther);
  Vyr_Channel* updateThisFrame = GetChild(kUpdateThisFrame);
  if (On(everyOther) && !builtEveryOther) buffersBuilt = false;
  if (!rows || !points) return;
  if (builtRowCount != AsFloat(rows)->GetFloat()) buffersBuilt = false;
  if (!buffersBuilt) {
    InitializeBaseClassBuffers();
    UpdateBuffer();
  } else if (!updateThisFrame || AsFloat(updateThisFrame)->GetFloat() > 0.0f) {
    UpdateBuffer();
  }
  StreamVertexData();
}

void Zel_TrackBarrier::InitializeBaseClassBuffers() {
  Vyr_Channel* rows = GetChild(kRowCount);
  Vyr_Channel* pointCount = GetChild(kVectorCount);
  Vyr_Channel* pointIndex = GetChild(kVectorIndex);
  Vyr_Channel* pointArray = GetChild(kVectorArray);

  // 1. The closed-outline test over the cross-section as it stands now.
  bool closedOutline = false;
  if (pointCount && pointIndex && pointArray) {
    const std::int32_t n = TruncToInt32(AsFloat(pointCount)->GetFloat());
    // A longer outline cannot be a mesh (the build below leaves it empty).
    if (n >= 1 && n <= kMaxVertices) {
      D3DXVECTOR3 first(0, 0, 0), last(0, 0, 0);
      for (std::int32_t i = 0; i < n; ++i) {
        SetIndexChild(pointIndex, i);
        last = AsVector(pointArray)->GetVector();
        if (i == 0) first = last;
      }
      closedOutline = Closed(first, last);
    }
  }
  // 2, 3.
  strokeMode = false;
  if (Vyr_Channel* stroke = GetChild(kStrokeThickness)) {
    strokeThickness = AsFloat(stroke)->GetFloat();
    strokeMode = strokeThickness > 0.0f;
  }
  builtEveryOther = On(GetChild(kEveryOther));
  // 4, 5.
  if (!rows || !pointCount) return;
  builtRowCount = AsFloat(rows)->GetFloat();
  builtVectorCount = AsFloat(pointCount)->GetFloat();
  Release();

  // 6. Counts below 1 give an empty mesh, and so do counts no mesh can hold.
  const std::int64_t R = TruncToInt32(builtRowCount);
  const std::int64_t V = TruncToInt32(builtVectorCount);
  if (!MeshSizes(R, V, strokeMode, &meshVertexCount, &meshIndexCount)) {
    hostEngine->ErrorMessage(("TrackBarrier: " + std::to_string(R) + " rows of " + std::to_string(V) +
                              " points are more than a mesh can hold; the wall is left empty")
                                 .c_str());
  }
  SetVertexCount(meshVertexCount);

  // 7. Marks the layout: position, normal, colour, one texture coordinate.
  const int vertices = GetVertexCount();
  for (int k = 0; k < vertices; ++k) {
    SetVertexPosition(D3DXVECTOR3(0, 0, 0), k);
    SetVertexNormal(D3DXVECTOR3(0, 0, 0), k);
    SetVertexTUCoord(0, D3DXVECTOR2(0, 0), k);
    SetVertexColor(0xFFFF21FFu, k);
  }

  // 8 to 10. The index list, the rows farthest along the track first.
  SetIndexCount(meshIndexCount);
  if (meshVertexCount > 0) {
    if (strokeMode) {
      for (std::int32_t p = 0; p < meshIndexCount; ++p) SetIndex(0, p);
    }
    std::int32_t w = 0;
    auto put = [&](std::int64_t value, bool zero) {
      SetIndex(zero ? 0u : static_cast<DWORD>(value), w);
      ++w;
    };
    // A stroke of one row has no next row to join: its passes would name
    // vertices past the end of the mesh, so it keeps the list's zeros.
    const bool strokeRows = !strokeMode || R >= 2;
    for (std::int64_t g = 0; g < R && strokeRows; ++g) {
      const std::int64_t r = R - 2 - g;
      const bool skip = builtEveryOther && g % 2 == 0;
      if (!strokeMode) {
        for (std::int64_t t = 0; t <= V - 2 && w < meshIndexCount; ++t) {
          const std::int64_t a = r * V + t;
          for (std::int64_t value : {a, a + V, a + V + 1, a, a + V + 1, a + 1}) put(value, skip);
        }
      } else {
        for (std::int64_t t = 0; t <= V - 1 && w < meshIndexCount - 1; ++t) {
          std::int64_t b = 4 * (r * V + t);
          if (b < 0) b = 0;
          const bool zero = skip || (closedOutline && t == V - 1);
          for (std::int64_t value : {b, b + 4 * V + 2, b + 4 * V + 3, b, b + 4 * V + 3, b + 1}) put(value, zero);
          if (t < V - 1)
            for (std::int64_t value : {b + 1, b + 4, b + 6, b + 1, b + 6, b + 3}) put(value, zero);
        }
      }
    }
  }

  // 11.
  vertexBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  CreateVertexBuffer();
  buffersBuilt = true;
}

void Zel_TrackBarrier::UpdateBuffer() {
  // 1. The settings that come before the test of the required links.
  if (Vyr_Channel* stroke = GetChild(kStrokeThickness)) strokeThickness = AsFloat(stroke)->GetFloat();
  Vyr_Channel* taperLink = GetChild(kTaperMax);
  const bool taperOn = taperLink != nullptr;
  const float taperMax = taperOn ? AsFloat(taperLink)->GetFloat() : 0.0f;
  std::int32_t baseRed = 255, baseGreen = 255, baseBlue = 255;
  if (Vyr_Channel* colour = GetChild(kColour)) {
    const D3DXVECTOR3 c = AsVector(colour)->GetVector();
    baseRed = Byte(c.x);
    baseGreen = Byte(c.y);
    baseBlue = Byte(c.z);
  }
  Vyr_Channel* ringColour = GetChild(kRingColourArray);
  const bool ringColourOn = ringColour != nullptr;
  bool vMirrored = true;
  float vPattern = 0.0f;
  if (Vyr_Channel* pattern = GetChild(kVPattern)) {
    const float value = AsFloat(pattern)->GetFloat();
    if (value > 0.0f) {
      vMirrored = false;
      vPattern = value;
    }
  }
  Vyr_Channel* scaler = GetChild(kScalerArray);
  Vyr_Channel* alphaStartLink = GetChild(kAlphaStart);
  Vyr_Channel* alphaEndLink = GetChild(kAlphaEnd);
  const bool fadeOn = alphaStartLink && alphaEndLink;
  std::int64_t alphaStart = 0, alphaEnd = 0;
  if (fadeOn) {
    alphaStart = TruncToInt32(AsFloat(alphaStartLink)->GetFloat());
    alphaEnd = TruncToInt32(AsFloat(alphaEndLink)->GetFloat());
  }
  Vyr_Channel* ringAlpha = GetChild(kRingAlphaArray);
  const bool ringAlphaOn = ringAlpha && !fadeOn;
  Vyr_Channel* offsetLink = GetChild(kStartOffset);
  const float startOffset = offsetLink ? AsFloat(offsetLink)->GetFloat() : -2.0f;

  // 2. Required links.
  Vyr_Channel* ringCountLink = GetChild(kRingCount);
  Vyr_Channel* ringIndex = GetChild(kRingIndex);
  Vyr_Channel* ringPos = GetChild(kRingPos);
  Vyr_Channel* ringAngles = GetChild(kRingYawPitchRoll);
  Vyr_Channel* player = GetChild(kPlayerRing);
  Vyr_Channel* spacingLink = GetChild(kRowSpacing);
  Vyr_Channel* pointIndex = GetChild(kVectorIndex);
  Vyr_Channel* pointArray = GetChild(kVectorArray);
  Vyr_Channel* matrices = GetChild(kMatrixArray);
  if (!ringCountLink || !ringIndex || !player || !spacingLink || !pointIndex || !pointArray) return;
  if (!matrices && (!ringPos || !ringAngles)) return;
  const bool matrixMode = matrices != nullptr;

  // 3. The remaining settings and the cross-section.
  const bool texturePerSegment = On(GetChild(kTexturePerSegment));
  std::int64_t R = TruncToInt32(builtRowCount);
  std::int64_t V = TruncToInt32(builtVectorCount);
  std::int32_t expectVertices = 0, expectIndices = 0;
  if (!MeshSizes(R, V, strokeMode, &expectVertices, &expectIndices)) R = V = 0;  // an empty wall
  if (R < 0) R = 0;
  if (V < 0) V = 0;
  const float playerRing = AsFloat(player)->GetFloat();
  const float spacing = AsFloat(spacingLink)->GetFloat();
  const float ringCountF = AsFloat(ringCountLink)->GetFloat();
  const std::int64_t ringCount = TruncToInt32(ringCountF);
  Vyr_Channel* alternate = GetChild(kAlternateSpacing);
  const float alternateSpacing = alternate ? AsFloat(alternate)->GetFloat() : 0.0f;

  std::vector<D3DXVECTOR3> points(static_cast<std::size_t>(V));
  for (std::int64_t i = 0; i < V; ++i) {
    SetIndexChild(pointIndex, i);
    points[static_cast<std::size_t>(i)] = AsVector(pointArray)->GetVector();
  }
  const bool closedOutline = V >= 1 && Closed(points.front(), points.back());
  // Neighbours wrap round a closed outline; an outline of one point has no
  // other point to wrap to.
  const bool wrapNeighbours = closedOutline && V >= 2;

  Vyr_Channel* pointYAbsolute = GetChild(kPointYAbsolute);
  Vyr_Channel* pointAlpha = GetChild(kPointAlpha);
  Vyr_Channel* pointColour = GetChild(kPointColour);

  // 4. The vertex array.
  const std::size_t vertexCount = static_cast<std::size_t>(GetVertexCount() > 0 ? GetVertexCount() : 0);
  std::vector<BarrierVertex> vertices(vertexCount, BarrierVertex{});
  std::size_t k = 0;
  bool pastEnd = false;

  // 5. Rows.
  for (std::int64_t m = 0; m < R; ++m) {
    const float s = (alternate && m % 2 == 0) ? alternateSpacing : spacing;
    const float p = (playerRing + startOffset) + static_cast<float>(m) * s;
    std::int64_t i0 = TruncToInt32(p);
    float f = p - static_cast<float>(i0);
    if (i0 >= ringCount - 2) {
      pastEnd = true;
      i0 = ringCount - 2;
      f = 0.0f;
    }
    const std::int64_t i1 = i0 + 1;

    D3DXMATRIX world;
    D3DXVECTOR3 translation(0, 0, 0);
    if (matrixMode) {
      SetIndexChild(ringIndex, i0);
      const D3DXMATRIX m0 = AsMatrix(matrices)->GetMatrix();
      SetIndexChild(ringIndex, i1);
      const D3DXMATRIX m1 = AsMatrix(matrices)->GetMatrix();
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) world.m[a][b] = m0.m[a][b] + (m1.m[a][b] - m0.m[a][b]) * f;
    } else {
      SetIndexChild(ringIndex, i0);
      const D3DXVECTOR3 p0 = AsVector(ringPos)->GetVector();
      const D3DXVECTOR3 a0 = AsVector(ringAngles)->GetVector();
      SetIndexChild(ringIndex, i1);
      const D3DXVECTOR3 p1 = AsVector(ringPos)->GetVector();
      const D3DXVECTOR3 a1 = AsVector(ringAngles)->GetVector();
      D3DXQUATERNION q0, q1, q;
      D3DXQuaternionRotationYawPitchRoll(&q0, -a0.x, -a0.y, -a0.z);
      D3DXQuaternionRotationYawPitchRoll(&q1, -a1.x, -a1.y, -a1.z);
      D3DXQuaternionSlerp(&q, &q0, &q1, f);
      D3DXMatrixRotationQuaternion(&world, &q);
      translation = D3DXVECTOR3(p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f, p0.z + (p1.z - p0.z) * f);
    }
    const float scale = scaler ? AsFloat(scaler)->GetFloat() : 1.0f;
    float taper = 1.0f;
    if (taperOn) {
      if (p < 100.0f)
        taper = (p + 1.0f) / 100.0f;
      else if (p + 200.0f > ringCountF)
        taper = (ringCountF - p) / 200.0f;
    }
    std::int64_t rowAlpha = 255;
    if (fadeOn && m > alphaStart) {
      const std::int64_t span = alphaEnd - alphaStart;
      if (span == 0) {
        rowAlpha = 0;
      } else if (span < 0) {
        rowAlpha = 255;
      } else {
        // The quotient is positive here, so INT32_MIN means it passed the int
        // range: the row lies far beyond the end of the fade.
        const std::int32_t faded =
            TruncToInt32(static_cast<float>(m - alphaStart) / static_cast<float>(span) * 255.0f);
        rowAlpha = faded == INT32_MIN ? 0 : 255 - static_cast<std::int64_t>(faded);
        if (rowAlpha > 255) rowAlpha = 255;
        if (rowAlpha < 0) rowAlpha = 0;
      }
    } else if (ringAlphaOn) {
      SetIndexChild(ringIndex, i0);
      rowAlpha = Byte(AsFloat(ringAlpha)->GetFloat());
    }

    for (std::int64_t t = 0; t < V; ++t) {
      SetIndexChild(pointIndex, t);
      const D3DXVECTOR3& point = points[static_cast<std::size_t>(t)];
      if (!strokeMode) {
        // 6. One vertex per point.
        D3DXVECTOR3 l = point;
        const float y0 = l.y;
        l.y = l.y * scale;
        if (taperOn) {
          const float tapered = l.y * taper;
          l.y = tapered < taperMax ? tapered : taperMax;
        }
        if (pastEnd) {
          l.x *= 0.0f;
          l.y *= 0.0f;
          l.z *= 0.0f;
        }
        if (i0 < 3) l.x = 0.0f;  // the first rings of the track have no width
        D3DXVec3TransformCoord(&l, &l, &world);
        if (!matrixMode) D3DXVec3Add(&l, &l, &translation);
        if (On(pointYAbsolute)) l.y = y0;
        BarrierVertex vx{};
        vx.position = l;
        if (texturePerSegment)
          vx.u = t % 2 == 0 ? 0.0f : 1.0f;
        else
          vx.u = V == 1 ? 0.0f : static_cast<float>(t) / static_cast<float>(V - 1);
        vx.v = vMirrored ? (m % 2 == 0 ? 0.0f : 1.0f) : static_cast<float>(m) / vPattern;
        const std::int64_t alpha = pointAlpha ? Byte(AsFloat(pointAlpha)->GetFloat()) : rowAlpha;
        std::int32_t red = baseRed, green = baseGreen, blue = baseBlue;
        if (ringColourOn) {
          D3DXVECTOR3 pc(1, 1, 1);
          if (pointColour) pc = AsVector(pointColour)->GetVector();
          const D3DXVECTOR3 c = AsVector(ringColour)->GetVector();
          if (pointColour) {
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
        if (k < vertexCount) vertices[k] = vx;
        ++k;
      } else {
        // 7. Four corners per point, offset along the outline's direction.
        const std::int64_t prev = t > 0 ? t - 1 : (wrapNeighbours ? V - 2 : 0);
        const std::int64_t next = t < V - 1 ? t + 1 : (wrapNeighbours ? 1 : V - 1);
        D3DXVECTOR3 d;
        D3DXVec3Subtract(&d, &points[static_cast<std::size_t>(next)], &points[static_cast<std::size_t>(prev)]);
        d = Unit(d);
        D3DXVec3Scale(&d, &d, strokeThickness);
        const float st = strokeThickness;
        const D3DXVECTOR3 corners[4] = {
            {point.x - d.x, point.y - d.y, point.z - d.z + st},
            {point.x + d.x, point.y + d.y, point.z + d.z + st},
            {point.x - d.x, point.y - d.y, point.z - d.z - st},
            {point.x + d.x, point.y + d.y, point.z + d.z - st},
        };
        const bool sameParity = (m % 2) == (t % 2);
        static const float kSameUv[4][2] = {{1, 1}, {0, 1}, {0, 1}, {1, 1}};
        static const float kOtherUv[4][2] = {{0, 0}, {1, 0}, {1, 0}, {0, 0}};
        for (int j = 0; j < 4; ++j) {
          D3DXVECTOR3 l = corners[j];
          l.y = l.y * scale;
          if (pastEnd) {
            l.x *= 0.0f;
            l.y *= 0.0f;
            l.z *= 0.0f;
          }
          D3DXVec3TransformCoord(&l, &l, &world);
          if (!matrixMode) D3DXVec3Add(&l, &l, &translation);
          BarrierVertex vx{};
          vx.position = l;
          vx.u = sameParity ? kSameUv[j][0] : kOtherUv[j][0];
          vx.v = sameParity ? kSameUv[j][1] : kOtherUv[j][1];
          std::int32_t red = baseRed, green = baseGreen, blue = baseBlue;
          if (ringColourOn) {
            const D3DXVECTOR3 c = AsVector(ringColour)->GetVector();
            red = Byte(c.x);
            green = Byte(c.y);
            blue = Byte(c.z);
          }
          vx.colour = Pack(static_cast<std::int32_t>(rowAlpha), red, green, blue);
          if (k < vertexCount) vertices[k] = vx;
          ++k;
        }
      }
    }
  }

  // 8. Vertex normals: the average of the face normals around each vertex.
  std::vector<D3DXVECTOR3> sums(vertexCount, D3DXVECTOR3(0, 0, 0));
  std::vector<std::int32_t> uses(vertexCount, 0);
  for (std::int64_t p = 0; p < meshIndexCount; p += 3) {
    const DWORD i0 = GetIndexes(static_cast<DWORD>(p));
    const DWORD i1 = GetIndexes(static_cast<DWORD>(p + 1));
    const DWORD i2 = GetIndexes(static_cast<DWORD>(p + 2));
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const D3DXVECTOR3 n = GetTriangleNormal(&vertices[i0].position, &vertices[i1].position, &vertices[i2].position);
    for (DWORD i : {i0, i1, i2}) {
      D3DXVec3Add(&sums[i], &sums[i], &n);
      ++uses[i];
    }
  }
  for (std::size_t i = 0; i < vertexCount; ++i) {
    if (uses[i] == 0) continue;  // stays (0, 0, 0)
    const float count = static_cast<float>(uses[i]);
    vertices[i].normal = Unit(D3DXVECTOR3(sums[i].x / count, sums[i].y / count, sums[i].z / count));
  }

  // 9. One discard lock, one copy.
  if (vertexBuffer) {
    D3DVERTEXBUFFER_DESC desc{};
    void* data = nullptr;
    if (vertexBuffer->GetDesc(&desc) == D3D_OK && vertexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD) == D3D_OK) {
      const std::size_t bytes = vertexCount * sizeof(BarrierVertex);
      if (data && vertexCount > 0) std::memcpy(data, vertices.data(), bytes < desc.Size ? bytes : desc.Size);
      vertexBuffer->Unlock();
    }
  } else {
    hostEngine->ErrorMessage("TrackBarrier: failed to find base vertex buffer");
  }
}
