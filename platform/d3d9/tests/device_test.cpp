// The software device: buffers, locks, draws and the lost/reset cycle.
#include "d3d9/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Calls Release instead of delete, so a device that still has other references outlives this
// pointer.
struct DeviceDeleter {
  void operator()(IDirect3DDevice9* d) const { d->Release(); }
};
using DevicePtr = std::unique_ptr<IDirect3DDevice9, DeviceDeleter>;

DevicePtr MakeDevice() { return DevicePtr(IDirect3DDevice9::CreateSoftwareDevice()); }

// Expected size: 12 bytes of position, 12 of normal, 4 of colour and 8 for one pair of texture
// coordinates, 36 in all.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

TEST(D3DDevice, FvfSizes) {
  EXPECT_EQ(D3DXGetFVFVertexSize(kFvf), 36u);
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_TEX1), 20u);
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), 24u);
  // A normal without a position is expected to give a size of 0.
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_NORMAL), 0u);
}

TEST(D3DDevice, VertexBufferKeepsItsDescriptionAndLocksByRange) {
  auto dev = MakeDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(360, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 360u);
  // 0x208 is D3DUSAGE_DYNAMIC (0x200) together with D3DUSAGE_WRITEONLY (0x8).
  EXPECT_EQ(desc.Usage, 0x208u);
  EXPECT_EQ(desc.FVF, kFvf);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

  // Each case gives a lock range, the expected result and the pointer's expected offset from
  // Data(), or -1 on failure. A size of 0 runs to the end, so 360+0 is valid at the end while
  // 361+0 and 300+61 overrun the 360 bytes. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and must
  // still be refused.
  struct Case {
    UINT offset, size;
    HRESULT result;
    std::ptrdiff_t at;
  } cases[] = {
      {0, 0, D3D_OK, 0},     {36, 0, D3D_OK, 36},   {36, 72, D3D_OK, 36},   {0, 360, D3D_OK, 0},
      {360, 0, D3D_OK, 360}, {0, 361, D3DERR_INVALIDCALL, -1}, {300, 61, D3DERR_INVALIDCALL, -1},
      {361, 0, D3DERR_INVALIDCALL, -1}, {0xFFFFFFF0u, 0x20, D3DERR_INVALIDCALL, -1},
  };
  for (const Case& c : cases) {
    // p starts out non-null, so the test can see that a failed Lock writes null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(vb->Lock(c.offset, c.size, &p, 0), c.result) << c.offset << "+" << c.size;
    if (c.result == D3D_OK) {
      EXPECT_EQ(static_cast<std::uint8_t*>(p) - vb->Data(), c.at);
      EXPECT_EQ(vb->Unlock(), D3D_OK);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);  // nothing locked

  void* p = nullptr;
  // A size-0 lock covers the whole buffer, so all 360 bytes can be written.
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  std::memset(p, 7, 360);
  vb->Unlock();
  EXPECT_EQ(vb->Data()[359], 7);
  // LastLock keeps the requested size, 0, and not the range it resolved to.
  EXPECT_EQ(vb->LastLock().flags, D3DLOCK_DISCARD);
  EXPECT_EQ(vb->LastLock().size, 0u);
  vb->Release();
}

TEST(D3DDevice, DiscardNeedsADynamicBufferAndCanPoison) {
  auto dev = MakeDevice();
  IDirect3DVertexBuffer9* fixed = nullptr;
  IDirect3DVertexBuffer9* dynamic = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &fixed, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(16, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
  void* p = nullptr;
  // Discard is refused on a buffer created without D3DUSAGE_DYNAMIC.
  EXPECT_EQ(fixed->Lock(0, 0, &p, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  dev->SetPoisonOnDiscard(true);
  ASSERT_EQ(dynamic->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  // With poisoning on, a discarding lock fills the buffer with 0xCD; only the last byte is
  // checked.
  EXPECT_EQ(static_cast<std::uint8_t*>(p)[15], 0xCD);
  dynamic->Unlock();
  fixed->Release();
  dynamic->Release();
}

// A 2x2 quad of XYZ vertices and 32-bit indices, ready to draw.
struct Quad {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // lastIndex replaces the fifth index, so a test can name a vertex past the four that the buffer
  // holds.
  explicit Quad(IDirect3DDevice9* dev, std::uint32_t lastIndex = 3) {
    // Four XYZ vertices of 12 bytes each, and six 32-bit indices for two triangles.
    EXPECT_EQ(dev->CreateVertexBuffer(4 * 12, D3DUSAGE_DYNAMIC, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    EXPECT_EQ(dev->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
    const std::uint32_t idx[6] = {0, 1, 2, 2, lastIndex, 0};
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    dev->SetStreamSource(0, vb, 0, 12);
    dev->SetIndices(ib);
    dev->SetFVF(D3DFVF_XYZ);
  }
  ~Quad() {
    if (vb) vb->Release();
    if (ib) ib->Release();
  }
};

TEST(D3DDevice, DrawsAreRecordedPerSceneAndBadIndicesRejected) {
  auto dev = MakeDevice();
  {
    Quad quad(dev.get());
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->SetDrawLabel("wall");
    // Base vertex 0, minimum index 0, four vertices, start index 0 and two triangles.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // 3 + 1
    // Three triangles need 9 indices, but the buffer holds only 6.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 3), D3DERR_INVALIDCALL);  // 9 indices
    void* p = nullptr;
    quad.vb->Lock(0, 0, &p, 0);
    // A draw is refused while its vertex buffer is locked.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // locked
    quad.vb->Unlock();
    // Only the first draw is recorded; the three refused ones show only in the rejected count.
    ASSERT_EQ(dev->FrameDraws().size(), 1u);
    const D3DDrawRecord& r = dev->FrameDraws()[0];
    EXPECT_EQ(r.label, "wall");
    EXPECT_EQ(r.stride, 12u);
    EXPECT_EQ(r.primitiveCount, 2u);
    EXPECT_EQ(r.vertices, quad.vb);
    EXPECT_EQ(dev->RejectedDrawCount(), 3u);
    EXPECT_EQ(dev->EndScene(), D3D_OK);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(dev->FrameDraws().size(), 1u);  // kept until the next scene
    // BeginScene clears the records of the previous scene.
    dev->BeginScene();
    EXPECT_TRUE(dev->FrameDraws().empty());
    dev->EndScene();
  }
  {
    Quad outside(dev.get(), 4);  // names vertex 4 of 4
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  }
}

TEST(D3DDevice, RecordsKeepTheirBuffersAlive) {
  auto dev = MakeDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  {
    Quad quad(dev.get());
    // vb is kept as a raw pointer only to compare identity after the quad has released its own
    // reference.
    vb = quad.vb;
    // This draw happens outside BeginScene, and the test expects it to be recorded.
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  }
  ASSERT_EQ(dev->FrameDraws().size(), 1u);
  EXPECT_EQ(dev->FrameDraws()[0].vertices, vb);
  EXPECT_EQ(dev->FrameDraws()[0].vertices->Length(), 48u);  // still readable
}

TEST(D3DDevice, LostDeviceResetsOnlyWhenDefaultPoolResourcesAreGone) {
  auto dev = MakeDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* managed = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(12, D3DUSAGE_DYNAMIC, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // Only the default-pool buffer counts; the managed index buffer does not.
  EXPECT_EQ(dev->LiveDefaultPoolResources(), 1u);

  dev->SimulateDeviceLoss();
  EXPECT_TRUE(dev->IsLost());
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // A non-null sentinel, so the test can see that creation writes null when it fails.
  IDirect3DVertexBuffer9* during = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  EXPECT_EQ(dev->CreateVertexBuffer(12, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &during, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(during, nullptr);

  // While reset is blocked, the cooperative level reads plain DEVICELOST and Reset fails the same
  // way.
  dev->SetResetBlocked(true);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Reset(nullptr), D3DERR_DEVICELOST);
  dev->SetResetBlocked(false);
  EXPECT_EQ(dev->Reset(nullptr), D3DERR_INVALIDCALL);  // the default-pool buffer is alive
  EXPECT_TRUE(dev->IsLost());
  vb->Release();
  EXPECT_EQ(dev->Reset(nullptr), D3D_OK);  // the managed one may stay
  EXPECT_FALSE(dev->IsLost());
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);

  // SetFailCreation forces the out-of-video-memory result on a working device, and vb is still set
  // to null.
  dev->SetFailCreation(true);
  EXPECT_EQ(dev->CreateVertexBuffer(12, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(vb, nullptr);
  managed->Release();
}

TEST(D3DDevice, IndexBufferReadsBothWidths) {
  auto dev = MakeDevice();
  IDirect3DIndexBuffer9* ib16 = nullptr;
  IDirect3DIndexBuffer9* ib32 = nullptr;
  ASSERT_EQ(dev->CreateIndexBuffer(4, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib16, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(8, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib32, nullptr), D3D_OK);
  void* p = nullptr;
  ib16->Lock(0, 0, &p, 0);
  // 65535 is the largest 16-bit index; 70000 needs the 32-bit width.
  const std::uint16_t a[2] = {7, 65535};
  std::memcpy(p, a, sizeof a);
  ib16->Unlock();
  ib32->Lock(0, 0, &p, 0);
  const std::uint32_t b[2] = {70000, 1};
  std::memcpy(p, b, sizeof b);
  ib32->Unlock();
  // Count is the byte size over the index width: 4 / 2 = 2.
  EXPECT_EQ(ib16->Count(), 2u);
  EXPECT_EQ(ib16->At(1), 65535u);
  EXPECT_EQ(ib32->At(0), 70000u);
  IDirect3DIndexBuffer9* bad = nullptr;
  // Only index formats are accepted for index buffers.
  EXPECT_EQ(dev->CreateIndexBuffer(8, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &bad, nullptr), D3DERR_INVALIDCALL);
  ib16->Release();
  ib32->Release();
}

}  // namespace
