// Textures of the software device: creation, locking at the pitch, reference
// counts and the lost/reset cycle.
#include "d3d9/texture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/png.h"
#include "temp_dir.h"

namespace {

// Releases the device when the DevicePtr goes out of scope, so each test drops its device even
// when an ASSERT returns early.
struct DeviceDeleter {
  void operator()(IDirect3DDevice9* d) const { d->Release(); }
};
using DevicePtr = std::unique_ptr<IDirect3DDevice9, DeviceDeleter>;
DevicePtr MakeDevice() { return DevicePtr(IDirect3DDevice9::CreateSoftwareDevice()); }

// Makes a one-level dynamic X8R8G8B8 texture in the default pool; on failure it records the error
// and returns null, which callers must check.
IDirect3DTexture9* Dynamic(IDirect3DDevice9& dev, UINT w, UINT h) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(dev.CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  return t;
}

TEST(D3DTexture, DescribesItselfAndLocksWithAPaddedPitch) {
  auto dev = MakeDevice();
  IDirect3DTexture9* t = Dynamic(*dev, 300, 200);
  ASSERT_NE(t, nullptr);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 300u);
  EXPECT_EQ(desc.Height, 200u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(desc.Usage, D3DUSAGE_DYNAMIC);
  EXPECT_EQ(t->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL);

  D3DLOCKED_RECT r;
  ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_DISCARD), D3D_OK);
  // A pitch above 300 * 4 = 1200 bytes means the rows are padded, so rows must be found by pitch,
  // not by width.
  EXPECT_GT(r.Pitch, 300 * 4);
  auto* bits = static_cast<std::uint8_t*>(r.pBits);
  // The last row starts at 199 * Pitch; byte 1199 checked below is its last byte, which shows that
  // the lock and Pixels agree on the layout.
  std::memset(bits + 199 * r.Pitch, 0x5A, 300 * 4);  // the last row, at the pitch
  D3DLOCKED_RECT again;
  EXPECT_EQ(t->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
  // A refused lock leaves pBits null.
  EXPECT_EQ(again.pBits, nullptr);
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL) << "unlocked twice";
  // Only the successful unlock is counted.
  EXPECT_EQ(t->UnlockCount(), 1u);
  EXPECT_EQ(t->Pixels()[199 * t->Pitch() + 1199], 0x5A);
  // Zero left means the creation reference was the only one.
  EXPECT_EQ(t->Release(), 0u);
}

TEST(D3DTexture, RefusesWhatADeviceWouldRefuse) {
  auto dev = MakeDevice();
  // A non-null placeholder, never dereferenced, so that each refused create must set the out
  // pointer to null.
  IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
  const struct {
    UINT w, h, levels;
    D3DFORMAT format;
  } bad[] = {{0, 10, 1, D3DFMT_X8R8G8B8}, {10, 0, 1, D3DFMT_X8R8G8B8}, {10, 10, 3, D3DFMT_X8R8G8B8},
             {10, 10, 1, D3DFMT_INDEX16}, {20000, 10, 1, D3DFMT_X8R8G8B8}};
  // Refused in turn: zero width, zero height, three levels, an index format and a width of 20000.
  for (const auto& b : bad) {
    EXPECT_EQ(dev->CreateTexture(b.w, b.h, b.levels, 0, b.format, D3DPOOL_DEFAULT, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
  }
  // A discard lock needs dynamic usage.
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT r;
  EXPECT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  // From here on the device fails even plain locks.
  dev->SetFailLocks(true);
  EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3DERR_INVALIDCALL);
  t->Release();
}

TEST(D3DTexture, DeviceAdjustsSizeAndLosesTexturesWithTheDevice) {
  auto dev = MakeDevice();
  // A 300-wide texture is cut to 256, while the height of 200 is under the limit and stays as
  // asked.
  dev->SetMaxTextureSize(256);
  IDirect3DTexture9* t = Dynamic(*dev, 300, 200);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(desc.Height, 200u);

  // An extra reference keeps the texture alive after the first Release below.
  t->AddRef();
  EXPECT_EQ(dev->LiveDefaultPoolResources(), 1u);
  dev->SimulateDeviceLoss();
  IDirect3DTexture9* none = nullptr;
  EXPECT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &none, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Reset(nullptr), D3DERR_INVALIDCALL) << "a texture still alive keeps the device lost";
  // The first Release returns 1 (the AddRef); only after the second can Reset succeed.
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(dev->Reset(nullptr), D3D_OK);
  EXPECT_EQ(dev->LiveDefaultPoolResources(), 0u);
}

TEST(D3DTexture, PngFileRoundTripsThroughATexture) {
  auto dev = MakeDevice();
  kestrum::test::TempDir dir;
  const std::string path = (dir / "texture.png").string();
  std::vector<std::uint32_t> px(3 * 2);
  // Each of the six pixels gets its own colour below the alpha byte; for example, i = 2 gives
  // 0xFF204060.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x102030);
  // The stride is 3 pixels * 4 bytes = 12 bytes per row.
  ASSERT_TRUE(d3d9::WritePng(path, 3, 2, px.data(), 3 * 4, nullptr));
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(dev.get(), path.c_str(), &t), D3D_OK);
  // The file is gone before the checks, so they read only what the texture loaded.
  std::filesystem::remove(path);
  EXPECT_EQ(t->Width(), 3u);
  EXPECT_EQ(t->Height(), 2u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint32_t got;
      std::memcpy(&got, t->Pixels() + y * t->Pitch() + 4 * x, 4);
      // Only the low 24 bits are compared, since the X8 byte is not specified.
      EXPECT_EQ(got & 0xFFFFFFu, px[y * 3 + x] & 0xFFFFFFu) << x << "," << y;
    }
  t->Release();
}

TEST(D3DTexture, LoadingAMissingOrBadFileGivesNoTexture) {
  auto dev = MakeDevice();
  // A placeholder again, to prove that a failed load clears the out pointer.
  IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_NE(D3DXCreateTextureFromFileA(dev.get(), "/nonexistent/none.png", &t), D3D_OK);
  EXPECT_EQ(t, nullptr);
  // A readable text file that is not a PNG.
  EXPECT_NE(D3DXCreateTextureFromFileA(dev.get(), "/proc/self/status", &t), D3D_OK);
  EXPECT_EQ(t, nullptr);
}

}  // namespace
