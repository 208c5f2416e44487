// DynamicImageBuffer through the engine on the software device.
#include "DynamicImageBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testkit.h"

namespace {

using kestrum::test::Fixture;

// Counts the log lines that equal the text exactly, so a line that only contains the text does not
// count.
int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// Each test gets its own engine, one made buffer and the software device. Desc reads level 0 of
// the current texture, so call it only after an open has created one.
struct Buffer {
  Fixture fx;
  DynamicImageBuffer* image = fx.Make<DynamicImageBuffer>("DynamicImageBuffer");
  IDirect3DDevice9* device = kestrum::FindDevice(fx.engine);
  D3DSURFACE_DESC Desc() {
    D3DSURFACE_DESC d{};
    image->GetTexture()->GetLevelDesc(0, &d);
    return d;
  }
};

// Before any open the buffer has no declared links, a status of 0 and no texture. Its dependency
// list has six entries: library names at 0 to 3 and channel types at 4 and 5. pdi logs its
// argument as an info line.
TEST(DynamicImageBuffer, TypeRecordAndDependencies) {
  Fixture fx;
  const kestrum::TypeInfo* type = fx.engine.FindOrLoadType("DynamicImageBuffer");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->type.baseTypeGuid, kestrum::kTextureBaseGuid);
  auto* image = fx.Make<DynamicImageBuffer>("DynamicImageBuffer");
  EXPECT_TRUE(kestrum::ChannelGraph::DeclaredLinks(image).empty());
  Vyr_List list;
  image->DoDependencyInit(&list);
  ASSERT_EQ(list.entries.size(), 6u);
  EXPECT_EQ(list.entries[0].library, "MSVCR80.DLL");
  EXPECT_EQ(list.entries[3].library, "Microsoft.VC80.CRT.manifest");
  EXPECT_EQ(list.entries[4].channelType, kestrum::kRenderDeviceGuid);
  EXPECT_EQ(list.entries[5].channelType, kestrum::kDeviceUseGuid);
  EXPECT_EQ(image->GetValidationStatus(), 0.0f);
  EXPECT_EQ(image->GetTexture(), nullptr);
  image->pdi(-42);
  image->pdi(7);
  EXPECT_EQ(fx.Infos(), (std::vector<std::string>{"-42", "7"}));
}

// Each axis is floored at 32 on its own, so 10 x 10 gives 32 x 32 and -5 x 40 gives 32 x 40. The
// texture is made again only when the floored size differs from the last one: 512 twice creates
// once, and 32 after 10 reuses the 32 x 32 texture. Every new texture resets the status to 0; a
// reused one keeps the 2.5 set before the open.
TEST(DynamicImageBuffer, SizesFloorAt32AndRecreateOnlyOnChange) {
  Buffer b;
  const struct {
    int w, h;
    UINT texW, texH;
    bool created;
  } steps[] = {
      {512, 512, 512, 512, true}, {512, 512, 512, 512, false}, {10, 10, 32, 32, true},  {32, 32, 32, 32, false},
      {-5, 40, 32, 40, true},     {256, 256, 256, 256, true},  {300, 200, 300, 200, true},
  };
  b.image->SetValidPixelStatus(2.5f);
  for (const auto& s : steps) {
    b.fx.ClearLog();
    const float statusBefore = b.image->GetValidationStatus();
    TEXTUREBUFFER* r = b.image->OpenBuffer(s.w, s.h);
    ASSERT_NE(r, nullptr) << s.w << " x " << s.h;
    const D3DSURFACE_DESC d = b.Desc();
    EXPECT_EQ(d.Width, s.texW);
    EXPECT_EQ(d.Height, s.texH);
    EXPECT_EQ(d.Usage, D3DUSAGE_DYNAMIC);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    // Rows may be padded, so the pitch is at least 4 bytes times the width, not exactly that.
    EXPECT_GE(r->pitch, static_cast<std::int32_t>(4 * s.texW));
    EXPECT_EQ(Count(b.fx.Infos(), "CustomTexture reloaded"), s.created ? 1 : 0) << s.w << " x " << s.h;
    EXPECT_EQ(b.image->GetValidationStatus(), s.created ? 0.0f : statusBefore);
    EXPECT_EQ(b.image->GetDesiredWidth(), static_cast<int>(s.texW));
    EXPECT_EQ(b.image->GetDesiredHeight(), static_cast<int>(s.texH));
    b.image->CloseBuffer();
    b.image->SetValidPixelStatus(2.5f);
    EXPECT_TRUE(b.fx.Errors().empty());
  }
  // After five recreations only the current texture is still alive in the default pool.
  EXPECT_EQ(b.device->LiveDefaultPoolResources(), 1u) << "every replaced texture was released";
}

// Rows are written at row times pitch, because rows may be padded past 40 x 4 bytes.
TEST(DynamicImageBuffer, RowsLandAtThePitchAndOpensReuseOneRecord) {
  Buffer b;
  TEXTUREBUFFER* first = b.image->OpenBuffer(40, 3);
  ASSERT_NE(first, nullptr);
  for (int row = 0; row < 3; ++row) std::memset(first->pixels + row * first->pitch, 0x10 + row, 40 * 4);
  // Opened again without a close: unlocked, locked again, the same record.
  TEXTUREBUFFER* second = b.image->OpenBuffer(40, 3);
  EXPECT_EQ(second, first);
  IDirect3DTexture9* t = b.image->GetTexture();
  EXPECT_EQ(t->UnlockCount(), 1u);
  b.image->CloseBuffer();
  EXPECT_EQ(t->UnlockCount(), 2u);
  b.image->CloseBuffer();  // closed already: nothing
  EXPECT_EQ(t->UnlockCount(), 2u);
  const int pitch = t->Pitch();
  // The last byte of row 2 sits at 2 x pitch + 159 and holds the 0x12 written for row 2.
  EXPECT_EQ(t->Pixels()[2 * pitch + 40 * 4 - 1], 0x12);
  EXPECT_EQ(t->Pixels()[1 * pitch], 0x11);

  // A lock that fails gives null and leaves nothing open.
  b.device->SetFailLocks(true);
  // After a failed lock, CloseBuffer must not unlock, so the unlock count stays at 2.
  EXPECT_EQ(b.image->OpenBuffer(40, 3), nullptr);
  b.image->CloseBuffer();
  EXPECT_EQ(t->UnlockCount(), 2u);
  b.device->SetFailLocks(false);
  // The record handed out after a failure is still the first one.
  EXPECT_EQ(b.image->OpenBuffer(40, 3), first);
  b.image->CloseBuffer();
}

// A failed creation logs one info line and one error line, and returns null. The next open tries
// again and logs the reload.
TEST(DynamicImageBuffer, FailedCreationLogsBothLinesAndRetries) {
  Buffer b;
  b.device->SetFailCreation(true);
  EXPECT_EQ(b.image->OpenBuffer(64, 64), nullptr);
  EXPECT_EQ(b.fx.Infos(), std::vector<std::string>{"CustomTexture failed reload"});
  EXPECT_EQ(b.fx.Errors(), std::vector<std::string>{"CustomTexture tried to init, but is still NULL"});
  b.image->CloseBuffer();
  b.device->SetFailCreation(false);
  b.fx.ClearLog();
  ASSERT_NE(b.image->OpenBuffer(64, 64), nullptr);
  EXPECT_EQ(b.fx.Infos(), std::vector<std::string>{"CustomTexture reloaded"});
  b.image->CloseBuffer();
}

// Losing the device drops the status to 0 and releases the texture. While the reset is blocked,
// opens return null; after the reset the next open creates exactly once.
TEST(DynamicImageBuffer, DeviceLossResetsStatusAndTheNextOpenCreatesAgain) {
  Buffer b;
  ASSERT_NE(b.image->OpenBuffer(100, 50), nullptr);
  b.image->CloseBuffer();
  b.image->SetValidPixelStatus(1.0f);
  b.device->SetResetBlocked(true);
  b.device->SimulateDeviceLoss();
  kestrum::ServiceRenderDevice(b.fx.engine);
  EXPECT_EQ(b.image->GetValidationStatus(), 0.0f);
  EXPECT_EQ(b.image->GetTexture(), nullptr);
  // Still lost: no texture can be made.
  EXPECT_EQ(b.image->OpenBuffer(100, 50), nullptr);
  b.image->CloseBuffer();
  b.device->SetResetBlocked(false);
  kestrum::ServiceRenderDevice(b.fx.engine);
  EXPECT_FALSE(b.device->IsLost()) << "the texture was released, so the device could be reset";
  b.fx.ClearLog();
  ASSERT_NE(b.image->OpenBuffer(100, 50), nullptr);
  EXPECT_EQ(Count(b.fx.Infos(), "CustomTexture reloaded"), 1);
  b.image->CloseBuffer();
}

// A device that makes the texture smaller than asked: the writer would write
// past the locked surface, so the buffer stays closed.
TEST(DynamicImageBuffer, TextureSmallerThanAskedIsNeverHandedOut) {
  // With a 256 limit, 300 x 200 still creates a texture and logs the reload, but the size check
  // fails. So every call returns null and logs one error naming the asked size, and the next call
  // creates again.
  Buffer b;
  b.device->SetMaxTextureSize(256);
  for (int i = 0; i < 2; ++i) {
    b.fx.ClearLog();
    EXPECT_EQ(b.image->OpenBuffer(300, 200), nullptr);
    b.image->CloseBuffer();
    EXPECT_EQ(Count(b.fx.Infos(), "CustomTexture reloaded"), 1) << "the size test fails on every call";
    ASSERT_EQ(b.fx.Errors().size(), 1u);
    EXPECT_NE(b.fx.Errors()[0].find("smaller than the 300 x 200"), std::string::npos) << b.fx.Errors()[0];
  }
  // Left unlocked: the texture can be locked by anyone.
  D3DLOCKED_RECT r;
  // The test can lock the texture itself, which shows the buffer did not leave it locked.
  ASSERT_EQ(b.image->GetTexture()->LockRect(0, &r, nullptr, 0), D3D_OK);
  b.image->GetTexture()->UnlockRect(0);
  // A size the device can make works.
  ASSERT_NE(b.image->OpenBuffer(256, 200), nullptr);
  b.image->CloseBuffer();
}

}  // namespace
