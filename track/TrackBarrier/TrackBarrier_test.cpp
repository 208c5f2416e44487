// TrackBarrier through the engine's loader: the build, the update and the
// upload into the software device's vertex buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TrackBarrier.h"
#include "d3d9/math.h"
#include "kestrum/device_use.h"
#include "kestrum/mesh_dump.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

enum Link {
  kRingCount, kRingIndex, kRingPos, kRingYpr, kPlayer, kRows, kSpacing, kPointCount, kPointIndex, kPoints,
  kTexturePerSegment, kEveryOther, kStartOffset, kColour, kAlphaStart, kAlphaEnd, kUpdateThisFrame, kMatrices,
  kScaler, kRingAlpha, kVPattern, kRingColour, kStroke, kPointColour, kPointAlpha, kPointYAbsolute, kAlternate,
  kTaperMax
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A wall with its required links wired: rings along +z, 10 apart, no rotation.
struct Wall {
  Fixture fx;
  Zel_DX8_ObjectDataChannel* wall;  // the plug-in class is reached through its base only
  Zel_FloatChannel *ringCount, *ringIndex, *player, *rows, *spacing, *pointCount, *pointIndex;
  Zel_VectorChannel *ringPos, *ringYpr, *points;

  explicit Wall(int rings = 100, int rowCount = 3, std::vector<D3DXVECTOR3> outline = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}) {
    wall = fx.Make<Zel_DX8_ObjectDataChannel>("TrackBarrier", "wall");
    ringCount = fx.Float(static_cast<float>(rings));
    ringIndex = fx.Float(0);
    std::vector<D3DXVECTOR3> pos, ypr;
    for (int i = 0; i < rings; ++i) {
      pos.emplace_back(0.0f, 0.0f, 10.0f * static_cast<float>(i));
      ypr.emplace_back(0.0f, 0.0f, 0.0f);
    }
    ringPos = fx.VectorArray(ringIndex, pos);
    ringYpr = fx.VectorArray(ringIndex, ypr);
    player = fx.Float(0);
    this->rows = fx.Float(static_cast<float>(rowCount));
    spacing = fx.Float(1);
    pointCount = fx.Float(static_cast<float>(outline.size()));
    pointIndex = fx.Float(0);
    points = fx.VectorArray(pointIndex, outline);
    fx.Link(wall, kRingCount, ringCount);
    fx.Link(wall, kRingIndex, ringIndex);
    fx.Link(wall, kRingPos, ringPos);
    fx.Link(wall, kRingYpr, ringYpr);
    fx.Link(wall, kPlayer, player);
    fx.Link(wall, kRows, this->rows);
    fx.Link(wall, kSpacing, spacing);
    fx.Link(wall, kPointCount, pointCount);
    fx.Link(wall, kPointIndex, pointIndex);
    fx.Link(wall, kPoints, points);
  }

  Zel_FloatChannel* LinkFloat(int link, float value) {
    Zel_FloatChannel* c = fx.Float(value);
    fx.Link(wall, link, c);
    return c;
  }
  Zel_VectorChannel* LinkVector(int link, float x, float y, float z) {
    Zel_VectorChannel* c = fx.Vector(x, y, z);
    fx.Link(wall, link, c);
    return c;
  }
  void SetOutline(std::vector<D3DXVECTOR3> outline) {
    pointCount->SetFloat(static_cast<float>(outline.size()));
    points->SetElements(std::move(outline));
  }
  void Run() { fx.Run(wall); }

  IDirect3DDevice9* Device() { return FindDevice(fx.engine); }
  std::vector<BarrierVertex> Vertices() {
    std::vector<BarrierVertex> out;
    IDirect3DVertexBuffer9* vb = wall->GetVertexBuffer();
    if (!vb) return out;
    out.resize(vb->Length() / sizeof(BarrierVertex));
    std::memcpy(out.data(), vb->Data(), out.size() * sizeof(BarrierVertex));
    return out;
  }
  std::vector<DWORD> Indices() {
    std::vector<DWORD> out;
    for (int i = 0; i < wall->GetIndexCount(); ++i) out.push_back(wall->GetIndexes(static_cast<DWORD>(i)));
    return out;
  }
  std::uint64_t Locks() { return wall->GetVertexBuffer() ? wall->GetVertexBuffer()->LockCount() : 0; }
  std::size_t Draws() {
    std::size_t n = 0;
    for (const D3DDrawRecord& r : Device()->FrameDraws()) n += r.label == "wall";
    return n;
  }
};

std::uint32_t Alpha(const BarrierVertex& v) { return v.colour >> 24; }

void ExpectVec(const D3DXVECTOR3& v, float x, float y, float z, float tol = 1e-4f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

}  // namespace

TEST(TrackBarrier, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("TrackBarrier");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "8E29E1D5-9B4F-4A55-B72D-29ED84E05FE2");
  EXPECT_EQ(t->type.baseTypeGuid, kMeshBaseGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(std::filesystem::path(t->file).filename().string(), "TrackBarrier.so");

  auto* wall = fx.Make<Zel_DX8_ObjectDataChannel>("TrackBarrier");
  EXPECT_STREQ(wall->GetChannelName(), "TrackBarrier");
  EXPECT_TRUE(wall->GetIfObjectIsVisible());
  const char* names[28] = {"Ring Count", "Ring Index", "Ring Pos Array", "Ring YawPitchRoll",
                           "Player Ring (including decimal)", "Row Count", "Row Spacing", "VectorCount",
                           "VectorIndex", "VectorArray", "Texture Per Segment?",
                           "Draw Every Other Section only? (optional)", "Start Offset (default:-2)",
                           "Color (Optional, Default:White) - Enables alpha interpolation", "Alpha Start (optional)",
                           "Alpha End (optional)", "Update This Frame? (optional)",
                           "Matrix Array (optional - replaces pos/rot arrays)", "Ring. Scaler Array (optional)",
                           "Ring Alpha Array (optional)",
                           "UV (V) Pattern (default==mirrored, int==rows per full texture)",
                           "Ring Color Array (optional)", "Stroke Thickness (0 for normal rendering)",
                           "Vector Array: Color (optional)", "Vector Array: Alpha? (optional)",
                           "Vector Array: Y Pos Absolute? (optional)", "Row Spacing: Alternate (optional)",
                           "Taper Y Maximum (optional)"};
  const auto& links = ChannelGraph::DeclaredLinks(wall);
  ASSERT_EQ(links.size(), 28u);
  for (int i = 0; i < 28; ++i) {
    EXPECT_STREQ(links[i].displayName, names[i]) << i;
    EXPECT_EQ(links[i].linkIndex, i);
    EXPECT_EQ(links[i].flag2, 0);
    const bool vector = i == 2 || i == 3 || i == 9 || i == 13 || i == 21 || i == 23;
    const GUID want = i == 17 ? kMatrixChannelGuid : vector ? kVectorChannelGuid : kFloatChannelGuid;
    EXPECT_EQ(links[i].acceptedType.typeGuid, want) << i;
  }
  Vyr_List deps;
  wall->DoDependencyInit(&deps);
  ASSERT_EQ(deps.entries.size(), 2u);
  EXPECT_EQ(deps.entries[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps.entries[1].library, "MSVCP71.dll");
}

TEST(TrackBarrier, IndexLists) {
  struct Case {
    const char* name;
    int rows;
    std::vector<D3DXVECTOR3> outline;
    float stroke;
    bool everyOther;
    int vertices;
    std::vector<DWORD> head;  // the first values of the list
    std::vector<DWORD> tail;  // the last values
  };
  const std::vector<D3DXVECTOR3> three = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const std::vector<D3DXVECTOR3> two = {{-1, 0, 0}, {1, 0, 0}};
  std::vector<DWORD> strokeList = {0, 10, 11, 0, 11, 1, 1, 4, 6, 1, 6, 3, 4, 14, 15, 4, 15, 5,
                                   0, 10, 11, 0, 11, 1, 1, 4, 6, 1, 6, 3, 0, 10, 11, 0, 11, 1};
  strokeList.resize(162, 0);
  const Case cases[] = {
      {"normal R3 V3", 3, three, 0, false, 9, {3, 6, 7, 3, 7, 4}, {1, 4, 5, 1, 5, 2}},
      {"every other", 3, three, 0, true, 9, std::vector<DWORD>(12, 0), {1, 4, 5, 1, 5, 2}},
      {"stroke R2 V2", 2, two, 0.25f, false, 16, strokeList, {}},
      // A closed outline's last point (t = 2) joins nothing; first and last
      // within 0.1 in every coordinate make it closed.
      {"stroke closed", 2, {{0.5f, 0, 0}, {1.5f, 0, 0}, {0.59f, 0.05f, -0.05f}}, 0.25f, false, 24,
       {0, 14, 15, 0, 15, 1, 1, 4, 6, 1, 6, 3, 4, 18, 19, 4, 19, 5, 5, 8, 10, 5, 10, 7, 0, 0, 0, 0, 0, 0},
       {}},
      // 0.6 - 0.1 lies just above 0.5 in double (in float it is 0.5).
      {"stroke open in double", 2, {{0.5f, 0, 0}, {1.5f, 0, 0}, {0.6f, 0, 0}}, 0.25f, false, 24,
       {0, 14, 15, 0, 15, 1, 1, 4, 6, 1, 6, 3, 4, 18, 19, 4, 19, 5, 5, 8, 10, 5, 10, 7, 8, 22, 23, 8, 23, 9},
       {}},
      {"stroke nearly closed", 2, {{0.5f, 0, 0}, {1.5f, 0, 0}, {0.61f, 0.05f, -0.05f}}, 0.25f, false, 24,
       {0, 14, 15, 0, 15, 1, 1, 4, 6, 1, 6, 3, 4, 18, 19, 4, 19, 5, 5, 8, 10, 5, 10, 7, 8, 22, 23, 8, 23, 9},
       {}},
      {"one row", 1, three, 0, false, 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wall w(100, c.rows, c.outline);
    if (c.stroke > 0) w.LinkFloat(kStroke, c.stroke);
    if (c.everyOther) w.LinkFloat(kEveryOther, 1);
    w.Run();
    EXPECT_EQ(w.wall->GetVertexCount(), c.vertices);
    const std::vector<DWORD> idx = w.Indices();
    const std::size_t expectCount =
        c.stroke > 0 ? 12 * (c.vertices - c.outline.size()) - 6 * (c.rows - 1) : 6 * (c.outline.size() - 1) * (c.rows - 1);
    ASSERT_EQ(idx.size(), expectCount);
    for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(idx[i], c.head[i]) << "at " << i;
    for (std::size_t i = 0; i < c.tail.size(); ++i)
      EXPECT_EQ(idx[idx.size() - c.tail.size() + i], c.tail[i]) << "from the end at " << i;
    IDirect3DVertexBuffer9* vb = w.wall->GetVertexBuffer();
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->Length(), static_cast<UINT>(c.vertices) * 36u);
    EXPECT_EQ(vb->Usage(), 0x208u);
    EXPECT_EQ(vb->FVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(vb->LastLock().flags, D3DLOCK_DISCARD);
    EXPECT_EQ(vb->LastLock().size, 0u);
  }
}

TEST(TrackBarrier, RunSequenceAndRebuilds) {
  Wall w(100, 3);
  Zel_FloatChannel* update = w.LinkFloat(kUpdateThisFrame, 0);
  w.Run();  // builds, updates and streams although "Update This Frame?" is 0
  EXPECT_EQ(w.wall->GetVertexCount(), 9);
  EXPECT_EQ(w.wall->GetVertexBuffer()->LastLock().flags, D3DLOCK_DISCARD);
  const std::uint64_t built = w.Locks();
  EXPECT_EQ(w.Draws(), 1u);
  w.Run();  // only streams
  EXPECT_EQ(w.Locks(), built);
  EXPECT_EQ(w.Draws(), 2u);
  update->SetFloat(1);
  w.Run();
  EXPECT_EQ(w.Locks(), built + 1);  // one discard lock per update

  // A new point count alone keeps the old mesh.
  w.SetOutline({{-1, 0, 0}, {-0.5f, 1, 0}, {0.5f, 1, 0}, {1, 0, 0}});
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 9);
  // Every other switched on rebuilds at once (and takes the new point count).
  Zel_FloatChannel* everyOther = w.LinkFloat(kEveryOther, 1);
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 12);
  EXPECT_EQ(w.Indices()[0], 0u);
  // Switched off, the pattern stays until the next rebuild.
  everyOther->SetFloat(0);
  w.Run();
  EXPECT_EQ(w.Indices()[0], 0u);
  EXPECT_EQ(w.Indices()[17], 0u);
  w.rows->SetFloat(4);
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 16);
  EXPECT_EQ(w.Indices()[0], 8u);  // rows 2 and 3 joined first

  // A lost device: the next run rebuilds with the point count of now.
  w.SetOutline({{-1, 0, 0}, {1, 0, 0}});
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 16);
  w.Device()->SimulateDeviceLoss();
  w.fx.engine.Frames().RunFrame();  // the engine invalidates, resets and restores
  EXPECT_FALSE(w.Device()->IsLost());
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 8);
  EXPECT_EQ(w.Draws(), 1u);  // a new scene began at the frame

  // Without "Row Count" nothing happens, not even a draw.
  w.fx.engine.Graph().Unlink(w.wall, kRows);
  const std::uint64_t locks = w.Locks();
  w.Run();
  EXPECT_EQ(w.Locks(), locks);
  EXPECT_EQ(w.Draws(), 1u);
  EXPECT_TRUE(w.fx.Errors().empty());
}

TEST(TrackBarrier, RowPlacement) {
  // One point at x = 5: a row's vertex shows where it sits (z = 10 per ring)
  // and whether the first-rings rule took its width.
  struct Case {
    const char* name;
    float player, offset, spacing, alternate;  // alternate < 0: not linked
    int rings;
    std::vector<D3DXVECTOR3> expect;  // per row
  };
  const Case cases[] = {
      {"start of the track", 0, -2, 1, -1, 100, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 10}, {0, 0, 20}, {5, 0, 30}}},
      {"fraction", 10.25f, 0, 0.5f, -1, 100, {{5, 0, 102.5f}, {5, 0, 107.5f}, {5, 0, 112.5f}, {5, 0, 117.5f}}},
      {"alternate spacing", 0, 0, 1, 2, 100, {{0, 0, 0}, {0, 0, 10}, {5, 0, 40}, {5, 0, 30}, {5, 0, 80}}},
      {"negative fraction", -0.5f, 0, 1, -1, 100, {{0, 0, -5}}},
      // 96.3, 97.3, then 98.3 is past the end: flattened onto ring 98 from there on.
      {"past the end", 96.3f, 0, 1, -1, 100, {{5, 0, 963}, {5, 0, 973}, {0, 0, 980}, {0, 0, 980}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wall w(c.rings, static_cast<int>(c.expect.size()), {{5, 0, 0}});
    w.player->SetFloat(c.player);
    w.spacing->SetFloat(c.spacing);
    w.LinkFloat(kStartOffset, c.offset);
    if (c.alternate >= 0) w.LinkFloat(kAlternate, c.alternate);
    w.Run();
    const auto v = w.Vertices();
    ASSERT_EQ(v.size(), c.expect.size());
    for (std::size_t m = 0; m < v.size(); ++m) {
      SCOPED_TRACE(m);
      ExpectVec(v[m].position, c.expect[m].x, c.expect[m].y, c.expect[m].z, 1e-3f);
    }
  }
  // Link 12 missing means an offset of -2; a y kept by link 25 survives the flattening.
  Wall w(100, 1, {{5, 7, 0}});
  w.player->SetFloat(100.5f);
  w.LinkFloat(kPointYAbsolute, 1);
  w.Run();
  ExpectVec(w.Vertices()[0].position, 0, 7, 980);
}

// With alternate spacing the rows are not in ring order: rows 0 to 7 sit at
// 1, 1.5, 3.8, 2.5, 6.6, 3.5, 9.4, 4.5 of 10 rings (z = 10 per ring). Row 6
// is past the end, so row 7, though before the end by its own position, is
// flattened onto its own translation; the next update starts afresh.
TEST(TrackBarrier, PastTheEndHoldsForEveryLaterRowOfTheUpdate) {
  const std::vector<D3DXVECTOR3> closed = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
  for (const float stroke : {0.0f, 0.2f}) {
    SCOPED_TRACE(stroke > 0 ? "stroke" : "normal");
    const std::size_t perRow = (stroke > 0 ? 4 : 1) * closed.size();
    Wall w(10, 8, closed);
    w.player->SetFloat(3);
    w.spacing->SetFloat(0.5f);
    w.LinkFloat(kAlternate, 1.4f);
    if (stroke > 0) w.LinkFloat(kStroke, stroke);
    // How far the vertices of row m lie from the point p at most.
    auto farthest = [&](std::size_t m, const D3DXVECTOR3& p) {
      const auto v = w.Vertices();
      EXPECT_EQ(v.size(), 8 * perRow);
      float most = 0;
      for (std::size_t k = m * perRow; k < (m + 1) * perRow && k < v.size(); ++k) {
        D3DXVECTOR3 d;
        D3DXVec3Subtract(&d, &v[k].position, &p);
        most = std::max(most, D3DXVec3Length(&d));
      }
      return most;
    };
    w.Run();
    EXPECT_NEAR(farthest(6, {0, 0, 80}), 0, 1e-4f);  // row 6 at 9.4: onto ring 8
    EXPECT_NEAR(farthest(7, {0, 0, 45}), 0, 1e-4f);  // row 7 at 4.5: onto its own translation
    EXPECT_GT(farthest(5, {0, 0, 35}), 0.5f);        // row 5 at 3.5, before the past-end row: full width

    w.player->SetFloat(6);  // rows between 4 and 7: none past the end
    w.spacing->SetFloat(0.25f);
    w.LinkFloat(kAlternate, 0.5f);
    w.Run();
    EXPECT_GT(farthest(7, {0, 0, 57.5f}), 0.5f);
  }
}

TEST(TrackBarrier, RingFrames) {
  // Matrix mode: rings 5 and 6 with one matrix; the row uses it unchanged.
  {
    Wall w(20, 1, {{1, 2, 3}});
    D3DXMATRIX m;
    D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.2f, 0.1f);
    m._41 = 7;
    m._42 = 8;
    m._43 = 9;
    std::vector<D3DXMATRIX> frames(20, m);
    w.fx.Link(w.wall, kMatrices, w.fx.MatrixArray(w.ringIndex, frames));
    w.player->SetFloat(7.4f);
    w.Run();
    D3DXVECTOR3 expect(1, 2, 3);
    D3DXVec3TransformCoord(&expect, &expect, &m);
    ExpectVec(w.Vertices()[0].position, expect.x, expect.y, expect.z);
  }
  // Matrix mode blends element by element: halfway between two translations.
  {
    Wall w(20, 1, {{1, 0, 0}});
    D3DXMATRIX a, b;
    D3DXMatrixTranslation(&a, 0, 0, 0);
    D3DXMatrixTranslation(&b, 0, 10, 0);
    std::vector<D3DXMATRIX> frames(20, a);
    frames[6] = b;
    w.fx.Link(w.wall, kMatrices, w.fx.MatrixArray(w.ringIndex, frames));
    w.player->SetFloat(7.5f);  // row 0 at 5.5
    w.Run();
    ExpectVec(w.Vertices()[0].position, 1, 5, 0);
  }
  // Position mode: yaw 0 and yaw 1 at f = 0.5 frame the row with yaw 0.5,
  // applied negated: (1, 0, 0) turns to (cos 0.5, 0, sin 0.5).
  {
    Wall w(20, 1, {{1, 0, 0}});
    std::vector<D3DXVECTOR3> ypr(20, D3DXVECTOR3(0, 0, 0));
    ypr[6] = D3DXVECTOR3(1, 0, 0);
    w.ringYpr->SetElements(ypr);
    w.player->SetFloat(7.5f);
    w.Run();
    ExpectVec(w.Vertices()[0].position, std::cos(0.5f), 0, 55 + std::sin(0.5f));
  }
  // Pitch is applied negated too: (0, 0, 1) pitched by -a climbs to (0, sin a, cos a).
  {
    Wall w(20, 1, {{0, 0, 1}});
    w.ringYpr->SetElements(std::vector<D3DXVECTOR3>(20, D3DXVECTOR3(0, 0.4f, 0)));
    w.player->SetFloat(7);
    w.Run();
    ExpectVec(w.Vertices()[0].position, 0, std::sin(0.4f), 50 + std::cos(0.4f));
  }
}

TEST(TrackBarrier, PerRingArraysAreReadAtTheProtocolRing) {
  // Row 0 sits at 5.5: lower ring 5, upper ring 6.
  auto perRing = [](float lower, float upper) {
    std::vector<float> v(20, 0.0f);
    v[5] = lower;
    v[6] = upper;
    return v;
  };
  {
    Wall w(20, 1, {{0, 1, 0}});
    w.player->SetFloat(7.5f);
    w.fx.Link(w.wall, kScaler, w.fx.FloatArray(w.ringIndex, perRing(2, 3)));
    std::vector<D3DXVECTOR3> colours(20, D3DXVECTOR3(0, 0, 0));
    colours[5] = D3DXVECTOR3(1, 0, 0);
    colours[6] = D3DXVECTOR3(0, 0, 1);
    w.fx.Link(w.wall, kRingColour, w.fx.VectorArray(w.ringIndex, colours));
    w.Run();
    const BarrierVertex v = w.Vertices()[0];
    EXPECT_NEAR(v.position.y, 3, 1e-5f);        // the scaler at the upper ring
    EXPECT_EQ(v.colour & 0xFFFFFFu, 0x0000FFu);  // the colour at the upper ring
    // With the ring alpha on, the index goes back to the lower ring, and the colour follows.
    w.fx.Link(w.wall, kRingAlpha, w.fx.FloatArray(w.ringIndex, perRing(0.5f, 1)));
    w.Run();
    EXPECT_EQ(w.Vertices()[0].colour, 0x7FFF0000u);
  }
}

TEST(TrackBarrier, AlphaAndColour) {
  struct FadeCase {
    float start, end;
    std::vector<std::pair<int, std::uint32_t>> rowAlpha;
  };
  const FadeCase fades[] = {
      {10, 20, {{0, 255}, {10, 255}, {11, 230}, {15, 128}, {19, 26}, {20, 0}, {25, 0}}},
      {10, 10, {{10, 255}, {11, 0}, {29, 0}}},
      {20, 10, {{0, 255}, {21, 255}, {29, 255}}},
      // Every row far past the end of a short fade: faded out, although
      // (m - start) / span * 255 is beyond the int range.
      {-1073741824.0f, -1073741760.0f, {{0, 0}, {29, 0}}},
  };
  for (const FadeCase& c : fades) {
    SCOPED_TRACE(c.start);
    Wall w(100, 30, {{5, 0, 0}});
    w.LinkFloat(kAlphaStart, c.start);
    w.LinkFloat(kAlphaEnd, c.end);
    w.Run();
    const auto v = w.Vertices();
    for (const auto& [row, alpha] : c.rowAlpha) EXPECT_EQ(Alpha(v[static_cast<std::size_t>(row)]), alpha) << row;
  }
  {
    // Ring alpha 1.5 is 382; the colour keeps its low byte.
    Wall w(100, 1, {{5, 0, 0}});
    w.player->SetFloat(10);
    w.fx.Link(w.wall, kRingAlpha, w.fx.FloatArray(w.ringIndex, std::vector<float>(100, 1.5f)));
    w.Run();
    EXPECT_EQ(w.Vertices()[0].colour, 0x7EFFFFFFu);
    // A point alpha replaces the row's.
    w.fx.Link(w.wall, kPointAlpha, w.fx.FloatArray(w.pointIndex, {0.5f}));
    w.Run();
    EXPECT_EQ(Alpha(w.Vertices()[0]), 127u);
  }
  {
    // Ring colour (1, 0.5, 0) times point colour (0.5, 1, 1).
    Wall w(100, 1, {{5, 0, 0}});
    w.player->SetFloat(10);
    w.fx.Link(w.wall, kRingColour, w.fx.VectorArray(w.ringIndex, std::vector<D3DXVECTOR3>(100, {1, 0.5f, 0})));
    w.fx.Link(w.wall, kPointColour, w.fx.VectorArray(w.pointIndex, {{0.5f, 1, 1}}));
    w.Run();
    EXPECT_EQ(w.Vertices()[0].colour, 0xFF7F7F00u);
  }
  {
    // A point colour without a ring colour: the base colour.
    Wall w(100, 1, {{5, 0, 0}});
    w.LinkVector(kColour, 0.2f, 0.4f, 1);
    w.fx.Link(w.wall, kPointColour, w.fx.VectorArray(w.pointIndex, {{0.5f, 0.5f, 0.5f}}));
    w.Run();
    EXPECT_EQ(w.Vertices()[0].colour, 0xFF3366FFu);
  }
}

TEST(TrackBarrier, TextureCoordinatesAndTaper) {
  {
    Wall w(100, 5, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    w.Run();
    auto v = w.Vertices();
    const float u[4] = {0, 1.0f / 3, 2.0f / 3, 1};
    for (int t = 0; t < 4; ++t) EXPECT_FLOAT_EQ(v[static_cast<std::size_t>(t)].u, u[t]);
    for (int m = 0; m < 5; ++m) EXPECT_EQ(v[static_cast<std::size_t>(4 * m)].v, m % 2 == 0 ? 0.0f : 1.0f);
    w.LinkFloat(kTexturePerSegment, 1);
    w.LinkFloat(kVPattern, 4);
    w.Run();
    v = w.Vertices();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(v[static_cast<std::size_t>(t)].u, t % 2 == 0 ? 0.0f : 1.0f);
    for (int m = 0; m < 5; ++m) EXPECT_FLOAT_EQ(v[static_cast<std::size_t>(4 * m)].v, 0.25f * static_cast<float>(m));
  }
  {
    Wall w(100, 1, {{0, 0, 0}});
    w.Run();
    EXPECT_EQ(w.Vertices()[0].u, 0.0f);  // one point: u = 0
  }
  {
    // Rows at 49, 799 and 900 of 1000 rings (alternate spacing for row 2),
    // all rings at the origin so the point's y is seen as it is.
    Wall w(1000, 3, {{5, 1, 0}});
    w.ringPos->SetElements(std::vector<D3DXVECTOR3>(1000, D3DXVECTOR3(0, 0, 0)));
    w.player->SetFloat(49);
    w.LinkFloat(kStartOffset, 0);
    w.spacing->SetFloat(750);
    w.LinkFloat(kAlternate, 425.5f);
    Zel_FloatChannel* cap = w.LinkFloat(kTaperMax, 100);
    w.Run();
    auto v = w.Vertices();
    EXPECT_FLOAT_EQ(v[0].position.y, 0.5f);
    EXPECT_FLOAT_EQ(v[1].position.y, 1.0f);
    EXPECT_FLOAT_EQ(v[2].position.y, 0.5f);
    cap->SetFloat(2);
    w.SetOutline({{5, 10, 0}});
    w.Run();
    EXPECT_FLOAT_EQ(w.Vertices()[1].position.y, 2.0f);
  }
}

TEST(TrackBarrier, StrokeCornersAndNormals) {
  {
    Wall w(100, 2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    w.ringPos->SetElements(std::vector<D3DXVECTOR3>(100, D3DXVECTOR3(0, 0, 0)));
    w.LinkFloat(kStroke, 0.5f);
    w.Run();
    const auto v = w.Vertices();
    ASSERT_EQ(v.size(), 24u);
    // Point 1 of row 0: offsets of 0.5 along x, and 0.5 either side in z.
    ExpectVec(v[4].position, 0.5f, 0, 0.5f);
    ExpectVec(v[5].position, 1.5f, 0, 0.5f);
    ExpectVec(v[6].position, 0.5f, 0, -0.5f);
    ExpectVec(v[7].position, 1.5f, 0, -0.5f);
    // The ends use themselves as the missing neighbour.
    ExpectVec(v[0].position, -0.5f, 0, 0.5f);
    // Row 0, point 0 (same parity) and point 1 (other parity).
    EXPECT_EQ(v[0].u, 1.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_EQ(v[5].u, 1.0f);
    EXPECT_EQ(v[5].v, 0.0f);
  }
  {
    // A closed outline: point 0's direction runs from point V-2 to point 1.
    Wall w(100, 2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
    w.ringPos->SetElements(std::vector<D3DXVECTOR3>(100, D3DXVECTOR3(0, 0, 0)));
    w.LinkFloat(kStroke, 0.5f);
    w.Run();
    const auto v = w.Vertices();
    ExpectVec(v[0].position, 0, 0.5f, 0.5f);  // d = unit((1,0,0) - (1,1,0)) * 0.5 = (0, -0.5, 0)
    ExpectVec(v[12].position, 0, 0.5f, 0.5f);  // the last point wraps the same way
  }
  {
    // A flat strip faces straight up; every used vertex's normal is (0, 1, 0).
    Wall w(100, 4, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
    w.player->SetFloat(10);
    w.Run();
    for (const BarrierVertex& v : w.Vertices()) ExpectVec(v.normal, 0, 1, 0);
  }
}

TEST(TrackBarrier, NoVertexBufferLogsEveryUpdate) {
  Wall w(100, 3);
  w.Device()->SetFailCreation(true);
  w.Run();
  w.Run();
  const auto errors = w.fx.Errors();
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "TrackBarrier: failed to find base vertex buffer"), 2);
  EXPECT_EQ(w.wall->GetVertexBuffer(), nullptr);
}

// Stroke mode with one row once named vertices past the mesh, and with one
// point read neighbours outside the outline; both run clean under ASan.
TEST(TrackBarrier, StrokeEdgeCountsStayInsideTheMesh) {
  struct Case {
    int rows;
    std::vector<D3DXVECTOR3> outline;
  };
  const Case cases[] = {{1, {{0, 0, 0}, {1, 0, 0}}}, {1, {{0, 0, 0}}}, {2, {{0, 0, 0}}}, {3, {{2, 1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows * 10 + static_cast<int>(c.outline.size()));
    Wall w(100, c.rows, c.outline);
    w.player->SetFloat(10);
    w.LinkFloat(kStroke, 0.5f);
    w.Run();
    w.Run();
    const int vertices = w.wall->GetVertexCount();
    EXPECT_EQ(vertices, 4 * c.rows * static_cast<int>(c.outline.size()));
    for (DWORD i : w.Indices()) EXPECT_LT(i, static_cast<DWORD>(vertices));
    for (const BarrierVertex& v : w.Vertices()) {
      EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
      EXPECT_TRUE(std::isfinite(v.normal.x));
    }
    EXPECT_EQ(w.fx.Errors(), std::vector<std::string>{});
    EXPECT_EQ(w.Draws(), 2u);
  }
}

TEST(TrackBarrier, LargeAndBadCounts) {
  {
    // More than 65,536 vertices: 32-bit indices, and the device draws them.
    Wall w(1000, 300, std::vector<D3DXVECTOR3>(300, D3DXVECTOR3(1, 0, 0)));
    w.Run();
    EXPECT_EQ(w.wall->GetVertexCount(), 90000);
    const auto idx = w.Indices();
    EXPECT_EQ(*std::max_element(idx.begin(), idx.end()), 89999u);
    EXPECT_EQ(w.Draws(), 1u);
  }
  const float bad[] = {0, -3, 0.9f, kNaN, 3e9f, 1e9f};
  for (float rows : bad) {
    SCOPED_TRACE(rows);
    Wall w(100, 1);
    w.rows->SetFloat(rows);
    w.Run();
    w.Run();
    EXPECT_EQ(w.wall->GetVertexCount(), 0);
    EXPECT_EQ(w.wall->GetIndexCount(), 0);
    EXPECT_EQ(w.Draws(), 0u);
  }
  // A billion points in a billion rows: no mesh, one clear line, no crash.
  Wall w(100, 1);
  w.rows->SetFloat(1e9f);
  w.pointCount->SetFloat(1e9f);
  w.Run();
  EXPECT_EQ(w.wall->GetVertexCount(), 0);
  const auto errors = w.fx.Errors();
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const std::string& e) { return e.find("more than a mesh can hold") != std::string::npos; }),
            errors.end());
}

namespace {
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/trackwall-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Obj {
  std::size_t v = 0, vt = 0, vn = 0, f = 0;
  bool facesValid = true;
  bool coloured = true;
  float minY = 1e30f, maxY = -1e30f;
};

Obj ReadObj(const std::filesystem::path& file) {
  Obj o;
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> faces;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "v") {
      float x, y, z, r = -1, g = -1, b = -1;
      s >> x >> y >> z >> r >> g >> b;
      o.coloured = o.coloured && r >= 0 && r <= 1 && g >= 0 && b >= 0;
      o.minY = std::min(o.minY, y);
      o.maxY = std::max(o.maxY, y);
      ++o.v;
    } else if (kind == "vt") {
      ++o.vt;
    } else if (kind == "vn") {
      float x, y, z;
      s >> x >> y >> z;
      ++o.vn;
    } else if (kind == "f") {
      faces.push_back(line);
      ++o.f;
    }
  }
  for (const std::string& face : faces) {
    std::istringstream s(face.substr(1));
    std::string corner;
    int corners = 0;
    while (s >> corner) {
      const unsigned long i = std::stoul(corner.substr(0, corner.find('/')));
      o.facesValid = o.facesValid && i >= 1 && i <= o.v;
      ++corners;
    }
    o.facesValid = o.facesValid && corners == 3;
  }
  return o;
}
}  // namespace

// The example project end to end: the ring path, the wall along it and the
// trees beside it, written as OBJ files from the frame the engine drew.
TEST(TrackBarrier, ExampleProjectDumpsItsMeshes) {
  Fixture fx;
  std::string error;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(std::filesystem::path(KESTRUM_SOURCE_DIR) / "examples/track-wall.json")));
  fx.engine.Frames().RunFrame();
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{});
  TempDir dir;
  ASSERT_EQ(DumpMeshesObj(fx.engine, dir.path / "meshes", &error), 2) << error;
  const Obj wall = ReadObj(dir.path / "meshes/wall.obj");
  EXPECT_EQ(wall.v, 1024u * 8u);
  EXPECT_EQ(wall.vt, wall.v);
  EXPECT_EQ(wall.vn, wall.v);
  EXPECT_EQ(wall.f, 2u * 7u * 1023u);
  EXPECT_TRUE(wall.facesValid);
  EXPECT_TRUE(wall.coloured);
  EXPECT_LT(wall.minY, -100.0f);  // the path descends, and the wall with it
  const Obj trees = ReadObj(dir.path / "meshes/trees.obj");
  EXPECT_EQ(trees.v, 4u * 416u);
  EXPECT_EQ(trees.f, 2u * 416u);
  EXPECT_EQ(trees.vn, 0u);
  EXPECT_TRUE(trees.facesValid);

  // A folder that cannot be made: an error, nothing written.
  const std::filesystem::path blocked = dir.path / "file";
  std::ofstream(blocked) << "x";
  EXPECT_EQ(DumpMeshesObj(fx.engine, blocked / "meshes", &error), -1);
  EXPECT_FALSE(error.empty());
}

// The mesh base keeps its world matrix in the project and leaves a bad block alone.
TEST(TrackBarrier, MeshBaseSavesItsWorldMatrix) {
  std::string text;
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  {
    Fixture fx;
    auto* wall = fx.Make<Zel_DX8_ObjectDataChannel>("TrackBarrier", "wall");
    wall->SetWorldMatrix(world);
    text = fx.engine.SaveProjectText();
  }
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(text)));
  auto* wall = static_cast<Zel_DX8_ObjectDataChannel*>(fx.engine.Graph().FindChannel("wall"));
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->GetWorldMatrix()._42, 2.0f);

  VyrFileLoader shortBlock({VyrFileSaver::Block{"MWLD", std::vector<std::uint8_t>(10, 0)}});
  EXPECT_TRUE(wall->LoadChannel(shortBlock, nullptr));
  EXPECT_EQ(wall->GetWorldMatrix()._42, 2.0f);
  EXPECT_EQ(fx.Errors().size(), 1u);
}
