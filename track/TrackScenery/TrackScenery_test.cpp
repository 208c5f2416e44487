// TrackScenery through the engine's loader: billboards sorted far to near
// and uploaded into the software device's vertex buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "TrackScenery.h"
#include "kestrum/device_use.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Mirrors the plug-in's link order, so fx.Link addresses children by the same indices.
enum Link {
  kTreeCount, kTreeIndex, kTreePos, kTreeSize, kLookAt, kTextureId, kUpdate, kQuadDivided, kColour, kColourAlpha,
  kQuadNormal
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Trees {
  Fixture fx;
  Zel_DX8_ObjectDataChannel* trees;  // the plug-in class is reached through its base only
  Zel_FloatChannel *count, *index, *ids, *update;
  Zel_VectorChannel *pos, *size, *look;

  // Every tree gets size (2, 4, 9), which the plug-in halves to a half width of 1 and a half
  // height of 2, and texture id 0. The position, size and id arrays all follow the one index
  // channel. Only the first seven links are made, so colour, alpha, quad-divided and normal start
  // unlinked.
  explicit Trees(std::vector<D3DXVECTOR3> positions, D3DXVECTOR3 lookAt = {0, 0, 0}) {
    trees = fx.Make<Zel_DX8_ObjectDataChannel>("TrackScenery", "trees");
    const std::size_t n = positions.size();
    count = fx.Float(static_cast<float>(n));
    index = fx.Float(0);
    pos = fx.VectorArray(index, std::move(positions));
    size = fx.VectorArray(index, std::vector<D3DXVECTOR3>(n, D3DXVECTOR3(2, 4, 9)));
    look = fx.Vector(lookAt.x, lookAt.y, lookAt.z);
    ids = fx.FloatArray(index, std::vector<float>(n, 0.0f));
    update = fx.Float(1);
    Vyr_Channel* links[] = {count, index, pos, size, look, ids, update};
    for (int i = 0; i < 7; ++i) fx.Link(trees, i, links[i]);
  }
  // Builds, then updates.
  void Run() {
    fx.Run(trees);
    fx.Run(trees);
  }
  IDirect3DDevice9* Device() { return FindDevice(fx.engine); }
  template <class V>
  std::vector<V> Read() {
    std::vector<V> out;
    if (IDirect3DVertexBuffer9* vb = trees->GetVertexBuffer()) {
      // The buffer length sets the vertex count: 12 plain vertices of 20 bytes make 240 bytes,
      // read back as 12.
      out.resize(vb->Length() / sizeof(V));
      std::memcpy(static_cast<void*>(out.data()), vb->Data(), out.size() * sizeof(V));
    }
    return out;
  }
  std::vector<SceneryVertex> Plain() { return Read<SceneryVertex>(); }
  std::vector<SceneryColourVertex> Coloured() { return Read<SceneryColourVertex>(); }
  // Each update takes one lock; with no buffer the count is 0.
  std::uint64_t Locks() { return trees->GetVertexBuffer() ? trees->GetVertexBuffer()->LockCount() : 0; }
  std::size_t Draws() {
    std::size_t n = 0;
    // Only draw records labelled with the channel's name "trees" are counted.
    for (const D3DDrawRecord& r : Device()->FrameDraws()) n += r.label == "trees";
    return n;
  }
};

// The centre of quad s: the middle of corners 0 and 2.
D3DXVECTOR3 Centre(const std::vector<SceneryVertex>& v, std::size_t s) {
  // Corner 0 is p + r + u and corner 2 is p - r - u, so their mean is the tree position p.
  const D3DXVECTOR3& a = v[4 * s].position;
  const D3DXVECTOR3& c = v[4 * s + 2].position;
  return D3DXVECTOR3((a.x + c.x) / 2, (a.y + c.y) / 2, (a.z + c.z) / 2);
}

void ExpectVec(const D3DXVECTOR3& v, float x, float y, float z, float tol = 1e-4f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

}  // namespace

// Checks the type record, the eleven declared links with the channel type each accepts, and the
// two library dependencies.
TEST(TrackScenery, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("TrackScenery");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "CCF7CF78-0931-41B9-9EA6-D58C4B7F5704");
  EXPECT_EQ(t->type.baseTypeGuid, kMeshBaseGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(std::filesystem::path(t->file).filename().string(), "TrackScenery.so");
  auto* trees = fx.Make<Zel_DX8_ObjectDataChannel>("TrackScenery");
  EXPECT_STREQ(trees->GetChannelName(), "TrackScenery");
  EXPECT_TRUE(trees->GetIfObjectIsVisible());
  const char* names[11] = {"Tree Count", "Tree Index", "Tree Pos Array", "Tree Size Array", "LookAt",
                           "Texture ID Array", "Update Buffer This Frame?", "QuadDividedTexture?",
                           "Color Array (optional)", "Color Array Alpha (optional)",
                           "Quad Normal Array (optional-replace Lookat)"};
  const auto& links = ChannelGraph::DeclaredLinks(trees);
  ASSERT_EQ(links.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_STREQ(links[i].displayName, names[i]);
    EXPECT_EQ(links[i].linkIndex, i);
    // Links 2, 3, 4, 8 and 10 take vector channels, as kLinks declares.
    const bool vector = i == 2 || i == 3 || i == 4 || i == 8 || i == 10;
    EXPECT_EQ(links[i].acceptedType.typeGuid, vector ? kVectorChannelGuid : kFloatChannelGuid) << i;
  }
  Vyr_List deps;
  trees->DoDependencyInit(&deps);
  ASSERT_EQ(deps.entries.size(), 2u);
  EXPECT_EQ(deps.entries[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps.entries[1].library, "MSVCP71.dll");
}

TEST(TrackScenery, RunSequenceAndLayouts) {
  Trees t({{0, 0, 5}, {0, 0, 20}, {0, 0, 10}});
  // Without the update link, the second run streams but never locks.
  t.fx.engine.Graph().Unlink(t.trees, kUpdate);
  t.fx.Run(t.trees);  // builds only: no update, no stream
  ASSERT_NE(t.trees->GetVertexBuffer(), nullptr);
  EXPECT_EQ(t.trees->GetVertexCount(), 12);
  EXPECT_EQ(t.trees->GetVertexBuffer()->Length(), 12u * 20u);
  // 0x208 is D3DUSAGE_DYNAMIC (0x200) together with D3DUSAGE_WRITEONLY (0x8).
  EXPECT_EQ(t.trees->GetVertexBuffer()->Usage(), 0x208u);
  // Locks taken during the build form the baseline, and each later update adds one.
  const std::uint64_t built = t.Locks();
  EXPECT_EQ(t.Draws(), 0u);
  t.fx.Run(t.trees);  // "Update Buffer This Frame?" missing: streamed, never updated
  EXPECT_EQ(t.Locks(), built);
  EXPECT_EQ(t.Draws(), 1u);
  t.fx.Link(t.trees, kUpdate, t.update);
  t.fx.Run(t.trees);
  EXPECT_EQ(t.Locks(), built + 1);
  EXPECT_EQ(t.trees->GetVertexBuffer()->LastLock().flags, D3DLOCK_DISCARD);
  EXPECT_EQ(t.Draws(), 2u);
  // The index list: 4s, 4s+1, 4s+2, 4s+2, 4s+3, 4s per quad.
  ASSERT_EQ(t.trees->GetIndexCount(), 18);
  // These are the third quad's indices: s = 2 gives q = 8 at positions 12 to 17.
  const DWORD expect[6] = {8, 9, 10, 10, 11, 8};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(t.trees->GetIndexes(static_cast<DWORD>(12 + j)), expect[j]);

  // The alpha link alone changes nothing of the layout.
  t.fx.Link(t.trees, kColourAlpha, t.fx.FloatArray(t.index, {0.5f, 0.5f, 0.5f}));
  t.fx.Run(t.trees);
  EXPECT_EQ(t.trees->GetVertexBuffer()->Length(), 12u * 20u);
  EXPECT_EQ(t.Draws(), 3u);
  // Linking the colour array: that run only rebuilds, with the 24-byte layout.
  t.fx.Link(t.trees, kColour, t.fx.VectorArray(t.index, std::vector<D3DXVECTOR3>(3, {1, 0.5f, 0.25f})));
  // The new colour link flips colourLinked, so this run rebuilds at 24 bytes per vertex, with no
  // draw and no discard lock.
  t.fx.Run(t.trees);
  EXPECT_EQ(t.trees->GetVertexBuffer()->Length(), 12u * 24u);
  EXPECT_EQ(t.trees->GetVertexBuffer()->FVF(), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  EXPECT_EQ(t.Draws(), 3u);
  EXPECT_NE(t.trees->GetVertexBuffer()->LastLock().flags, D3DLOCK_DISCARD);
  t.fx.Run(t.trees);
  // Alpha 0.5 and colour (1, 0.5, 0.25) truncate to 127, 255, 127 and 63, giving 0x7FFF7F3F.
  EXPECT_EQ(t.Coloured()[0].colour, 0x7FFF7F3Fu);
  // A new tree count rebuilds only.
  t.count->SetFloat(2);
  // The count drops from 3 to 2, so this run rebuilds to 8 vertices; Draws stays at 4 because the
  // run before drew and this rebuild does not.
  t.fx.Run(t.trees);
  EXPECT_EQ(t.trees->GetVertexCount(), 8);
  EXPECT_EQ(t.Draws(), 4u);
}

TEST(TrackScenery, SortsFarthestFirst) {
  // Distances 5, 20 and 10 from the look-at point: quads of trees 1, 2, 0.
  Trees t({{0, 0, 5}, {0, 0, 20}, {0, 0, 10}});
  t.Run();
  const auto v = t.Plain();
  ASSERT_EQ(v.size(), 12u);
  // Slots 0, 1, 2 hold trees 1, 2, 0, at distances 20, 10 and 5.
  ExpectVec(Centre(v, 0), 0, 0, 20);
  ExpectVec(Centre(v, 1), 0, 0, 10);
  ExpectVec(Centre(v, 2), 0, 0, 5);
}

TEST(TrackScenery, IndexProtocolOfAnUpdate) {
  Trees t({{0, 0, 0}, {0, 0, 0}});
  Trace trace;
  RecordingFloat* index = AddRecordingFloat(t.fx, trace, "idx");
  RecordingVector* pos = AddRecordingVector(t.fx, trace, "pos");
  RecordingVector* size = AddRecordingVector(t.fx, trace, "size");
  RecordingVector* look = AddRecordingVector(t.fx, trace, "look");
  // With the arrays bound to the recording index, the trace shows each index move next to the
  // reads that follow it.
  pos->BindIndex(index);
  pos->SetElements({{0, 0, 1}, {0, 0, 9}});
  size->BindIndex(index);
  size->SetElements({{1, 1, 0}, {1, 1, 0}});
  t.ids->BindIndex(index);
  t.fx.Link(t.trees, kTreeIndex, index);
  t.fx.Link(t.trees, kTreePos, pos);
  t.fx.Link(t.trees, kTreeSize, size);
  t.fx.Link(t.trees, kLookAt, look);
  t.fx.Run(t.trees);
  trace.Clear();
  t.fx.Run(t.trees);
  // The look-at point is read once. The first pass then reads each position in tree order; the
  // sorted pass visits tree 1 (z 9) before tree 0 (z 1), reading position and then size after each
  // index move.
  const std::vector<std::string> expect = {"look.GetVector", "idx.SetFloat(0)", "pos.GetVector", "idx.SetFloat(1)",
                                           "pos.GetVector",  "idx.SetFloat(1)", "pos.GetVector", "size.GetVector",
                                           "idx.SetFloat(0)", "pos.GetVector",  "size.GetVector"};
  // The arrays read the index channel themselves; only the channel's own calls count here.
  std::vector<std::string> calls = trace.Entries();
  calls.erase(std::remove(calls.begin(), calls.end(), "idx.GetFloat"), calls.end());
  EXPECT_EQ(calls, expect);
}

TEST(TrackScenery, QuadAxes) {
  struct Case {
    const char* name;
    D3DXVECTOR3 facing;  // from link 10; zero: look at (0, 0, 5)
    D3DXVECTOR3 corners[4];
  };
  // Size (2, 2): corners are P + R + U, P - R + U, P - R - U, P + R - U.
  const Case cases[] = {
      {"look-at on +z", {0, 0, 0}, {{1, 2, 0}, {-1, 2, 0}, {-1, -2, 0}, {1, -2, 0}}},
      {"facing up", {0, 1, 0}, {{1, 0, -2}, {-1, 0, -2}, {-1, 0, 2}, {1, 0, 2}}},
      // |x| + |z| = 0.9 < 1: up = unit(f x (1,0,0)), right = up x f.
      {"just vertical", {0.5f, 1, 0.4f},
       {{0.907026f + 0, -0.390960f + 2 * 0.371391f, -0.156384f - 2 * 0.928477f},
        {-0.907026f, 0.390960f + 2 * 0.371391f, 0.156384f - 2 * 0.928477f},
        {-0.907026f, 0.390960f - 2 * 0.371391f, 0.156384f + 2 * 0.928477f},
        {0.907026f, -0.390960f - 2 * 0.371391f, -0.156384f + 2 * 0.928477f}}},
      // 1.1: right = unit((0,1,0) x f), up = f x right.
      {"just not vertical", {0.5f, 1, 0.6f},
       {{0.768221f - 2 * 0.504535f, 2 * 0.615534f, -0.640184f - 2 * 0.605443f},
        {-0.768221f - 2 * 0.504535f, 2 * 0.615534f, 0.640184f - 2 * 0.605443f},
        {-0.768221f + 2 * 0.504535f, -2 * 0.615534f, 0.640184f + 2 * 0.605443f},
        {0.768221f + 2 * 0.504535f, -2 * 0.615534f, -0.640184f + 2 * 0.605443f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t({{0, 0, 0}}, {0, 0, 5});
    // A zero facing in a case means the normal link stays unlinked.
    if (c.facing.x != 0 || c.facing.y != 0 || c.facing.z != 0)
      t.fx.Link(t.trees, kQuadNormal, t.fx.VectorArray(t.index, {c.facing}));
    t.Run();
    const auto v = t.Plain();
    ASSERT_EQ(v.size(), 4u);
    for (int j = 0; j < 4; ++j) ExpectVec(v[static_cast<std::size_t>(j)].position, c.corners[j].x, c.corners[j].y, c.corners[j].z);
  }
  // The look-at point on the tree itself: a zero facing, no NaN, a quad of zero size.
  Trees t({{3, 4, 5}}, {3, 4, 5});
  t.Run();
  for (const SceneryVertex& v : t.Plain()) ExpectVec(v.position, 3, 4, 5);
}

TEST(TrackScenery, TextureQuarters) {
  struct Case {
    float id;
    float left, top;
  };
  // Id 7 falls in the bottom-right quarter like 3; -0.5 truncates to 0, the top-left quarter.
  const Case cases[] = {{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0.5f}, {3, 0.5f, 0.5f}, {7, 0.5f, 0.5f}, {-0.5f, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Trees t({{0, 0, 1}});
    t.ids->SetElements({c.id});
    t.Run();
    const auto v = t.Plain();
    const float u[4] = {c.left, c.left + 0.5f, c.left + 0.5f, c.left};
    const float w[4] = {c.top, c.top, c.top + 0.5f, c.top + 0.5f};
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(v[static_cast<std::size_t>(j)].u, u[j]);
      EXPECT_EQ(v[static_cast<std::size_t>(j)].v, w[j]);
    }
  }
  Trees t({{0, 0, 1}});
  // A quad-divided value of 0 maps the whole texture onto the quad.
  Zel_FloatChannel* divided = t.fx.Float(0);
  t.fx.Link(t.trees, kQuadDivided, divided);
  t.Run();
  auto v = t.Plain();
  const float whole[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(v[static_cast<std::size_t>(j)].u, whole[j][0]);
    EXPECT_EQ(v[static_cast<std::size_t>(j)].v, whole[j][1]);
  }
  // At 1 the quartered mapping returns, and with id 0, corner 2 has u = 0.5.
  divided->SetFloat(1);
  t.fx.Run(t.trees);
  EXPECT_EQ(t.Plain()[2].u, 0.5f);
}

TEST(TrackScenery, ColourAndAlpha) {
  Trees t({{0, 0, 1}});
  t.fx.Link(t.trees, kColour, t.fx.VectorArray(t.index, {{1, 0.5f, 0.25f}}));
  t.Run();
  EXPECT_EQ(t.Coloured()[3].colour, 0xFFFF7F3Fu);  // alpha link missing: 255
  t.fx.Link(t.trees, kColourAlpha, t.fx.FloatArray(t.index, {0.5f}));
  t.fx.Run(t.trees);
  EXPECT_EQ(t.Coloured()[0].colour, 0x7FFF7F3Fu);
  t.fx.Link(t.trees, kColour, t.fx.VectorArray(t.index, {{2, -1, 1.5f}}));  // wraps per byte
  t.fx.Run(t.trees);
  // Red 2 gives 510, whose low byte is 0xFE; green -1 gives -255, low byte 0x01; blue 1.5 gives
  // 382, low byte 0x7E.
  EXPECT_EQ(t.Coloured()[0].colour, 0x7FFE017Eu);
}

TEST(TrackScenery, NaNDistancesSortAsFarthest) {
  // Every third tree has a NaN position: enough trees for the sort's inner
  // loops, under the sanitizers. NaN trees come first; the rest far to near.
  std::vector<D3DXVECTOR3> positions;
  // i % 3 == 0 gives 100 NaN trees out of 300. The others have z = (i * 37) % 101, and with the
  // look-at point at the origin their distance is z.
  for (int i = 0; i < 300; ++i)
    positions.emplace_back(i % 3 == 0 ? kNaN : 0.0f, 0.0f, static_cast<float>((i * 37) % 101));
  Trees t(positions);
  t.Run();
  const auto v = t.Plain();
  ASSERT_EQ(v.size(), 1200u);
  // Quads 0 to 99 hold the NaN trees; from quad 100 onward, z never increases.
  for (std::size_t s = 0; s < 100; ++s) EXPECT_TRUE(std::isnan(Centre(v, s).x)) << s;
  for (std::size_t s = 101; s < 300; ++s) EXPECT_GE(Centre(v, s - 1).z, Centre(v, s).z) << s;

  // A NaN look-at makes every distance NaN.
  t.look->SetVector(kNaN, 0, 0);
  t.fx.Run(t.trees);
  EXPECT_EQ(t.Plain().size(), 1200u);
  // The earlier update drew once, and this run draws again even though every distance is NaN.
  EXPECT_EQ(t.Draws(), 2u);
}

TEST(TrackScenery, BadTreeCountsGiveAnEmptyMesh) {
  // The assertions below require zero vertices, indices and draws for each of these counts. 0, -1
  // and 0.5 truncate below 1, and 1e9 needs more vertices than the mesh base allows.
  const float counts[] = {0, -1, 0.5f, kNaN, 1e9f, 3e9f, -3e9f};
  for (float count : counts) {
    SCOPED_TRACE(count);
    Trees t({{0, 0, 1}});
    t.count->SetFloat(count);
    t.Run();
    t.fx.Run(t.trees);
    EXPECT_EQ(t.trees->GetVertexCount(), 0);
    EXPECT_EQ(t.trees->GetIndexCount(), 0);
    EXPECT_EQ(t.Draws(), 0u);
  }
  Trees t({{0, 0, 1}});
  // The message carries the truncated count.
  t.count->SetFloat(1e9f);
  t.Run();
  const auto errors = t.fx.Errors();
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "TrackScenery: 1000000000 trees are more than a mesh can hold; the scenery is left empty"),
            errors.end());
}

TEST(TrackScenery, NoVertexBufferAndLostDevice) {
  {
    Trees t({{0, 0, 1}});
    // With creation failing there is no vertex buffer, so each of the two updates logs the same
    // error.
    t.Device()->SetFailCreation(true);
    t.Run();
    t.fx.Run(t.trees);
    const auto errors = t.fx.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "TrackScenery: failed to find base vertex buffer"), 2);
  }
  {
    // A lost device does not rebuild the scenery; the mesh base brings its
    // buffer back after the reset and the next update fills it.
    Trees t({{0, 0, 1}});
    t.Run();
    t.Device()->SimulateDeviceLoss();
    t.fx.engine.Frames().RunFrame();
    ASSERT_NE(t.trees->GetVertexBuffer(), nullptr);
    EXPECT_EQ(t.Locks(), 1u);  // filled from the lists only
    // The next update locks once more and writes the tree's quad around (0, 0, 1).
    t.fx.Run(t.trees);
    EXPECT_EQ(t.Locks(), 2u);
    ExpectVec(Centre(t.Plain(), 0), 0, 0, 1);
    EXPECT_TRUE(t.fx.Errors().empty());
  }
}
