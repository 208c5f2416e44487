// GlyphFontHub and GlyphFlush through the engine: the font cache, the print
// list and its callbacks, and prints and hubs that go away.
#include "GlyphFontHub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/back_buffer.h"
#include "kestrum/device_use.h"
#include "kestrum/plugin.h"
#include "testkit.h"

namespace {

using kestrum::test::Fixture;

// Stands where a GlyphPrint stands in the hub's list and counts the calls: its
// appended operations are declared in GlyphPrint's order.
class CountingPrint : public Vyr_Channel {
 public:
  virtual void Init() {}
  virtual void InvalidateDeviceObjects() { ++invalidations; }
  virtual void ForgetHub(GlyphFontHub*) { ++forgotten; }
  int invalidations = 0;
  int forgotten = 0;
};
GlyphPrint* AsPrint(CountingPrint* p) { return reinterpret_cast<GlyphPrint*>(p); }
constexpr GUID kTestGuid = kestrum::MakeGuid("0C0C0C0C-0000-4000-8000-000000000011");

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = fx.Make<GlyphFontHub>(kGlyphFontHubTypeName);
    ASSERT_NE(hub, nullptr);
    device = kestrum::FindDevice(fx.engine);
    ASSERT_NE(device, nullptr);
  }
  kd3d9::TextState& Text() { return device->Text(); }
  int ErrorCount(const std::string& line) {
    const auto errors = fx.Errors();
    return static_cast<int>(std::count(errors.begin(), errors.end(), line));
  }
  // A GlyphPrint with its required children, its font height h.
  Vyr_Channel* MakePrint(float h = 20.0f) {
    Vyr_Channel* print = fx.Make("GlyphPrint");
    fx.Link(print, 0, hub);
    fx.Link(print, 1, fx.Float(h));
    fx.Link(print, 2, fx.WideText(u"text"));
    fx.Link(print, 4, fx.Vector(10, 10, 0));
    fx.Link(print, 5, fx.Vector(300, 100, 0));
    return print;
  }

  Fixture fx;
  GlyphFontHub* hub = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(HubTest, FontsAreCachedByHeightAlone) {
  ID3DXFont* a = hub->GetFont(24);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hub->GetFont(24), a);
  EXPECT_EQ(Text().fontsCreated, 1u);
  // 0 and negative heights go to the font as they are, each its own entry.
  ID3DXFont* zero = hub->GetFont(0);
  ID3DXFont* negative = hub->GetFont(-5);
  ASSERT_TRUE(zero && negative);
  EXPECT_NE(zero, negative);
  EXPECT_EQ(zero->RequestedHeight(), 0);
  EXPECT_EQ(negative->RequestedHeight(), -5);
  EXPECT_EQ(hub->GetFont(-5), negative);
  EXPECT_EQ(Text().fontsCreated, 3u);
  EXPECT_EQ(a->RequestedFace(), "Arial");  // no "Font Name" linked
  fx.Run(hub);  // running the hub changes nothing
  EXPECT_EQ(hub->GetFont(24), a);
  EXPECT_EQ(Text().liveFonts, 3u);
  EXPECT_TRUE(fx.Errors().empty());
}

TEST_F(HubTest, AFailedCreationLogsEachTimeAndIsTriedAgain) {
  Text().failFontCreation = true;
  EXPECT_EQ(hub->GetFont(30), nullptr);
  EXPECT_EQ(hub->GetFont(30), nullptr);
  EXPECT_EQ(ErrorCount("ScreenText: Failed to create font"), 2);
  Text().failFontCreation = false;
  ID3DXFont* f = hub->GetFont(30);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(hub->GetFont(30), f);
  EXPECT_EQ(Text().fontsCreated, 1u);
}

TEST_F(HubTest, AChangedFaceNameReachesOldHeightsOnlyAfterAFlush) {
  auto* name = fx.Text("DejaVu Sans Mono");
  fx.Link(hub, 0, name);
  auto* flush = fx.Make("GlyphFlush");
  fx.Link(flush, 0, hub);

  EXPECT_EQ(hub->GetFont(20)->FaceFamily(), "DejaVu Sans Mono");
  name->SetString("DejaVu Serif");
  EXPECT_EQ(hub->GetFont(20)->FaceFamily(), "DejaVu Sans Mono");
  EXPECT_EQ(hub->GetFont(21)->FaceFamily(), "DejaVu Serif");
  fx.Run(flush);
  EXPECT_EQ(Text().liveFonts, 0u);
  EXPECT_EQ(hub->GetFont(20)->FaceFamily(), "DejaVu Serif");
  EXPECT_EQ(hub->GetFont(20)->RequestedFace(), "DejaVu Serif");
}

TEST_F(HubTest, InvalidationCallsEachRegistrationAndKeepsTheList) {
  auto* once = new CountingPrint;
  auto* twice = new CountingPrint;
  ChannelType type;
  kestrum::FillTypeRecord(type, "CountingPrint", kTestGuid, kTestGuid);
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(once), type);
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(twice), type);
  hub->RegisterDrawObject(AsPrint(twice));
  hub->RegisterDrawObject(AsPrint(once));
  hub->RegisterDrawObject(AsPrint(twice));
  hub->GetFont(12);

  auto* flush = fx.Make("GlyphFlush");
  fx.Run(flush);  // no hub linked: nothing happens
  EXPECT_EQ(Text().liveFonts, 1u);
  EXPECT_EQ(once->invalidations, 0);

  fx.Link(flush, 0, hub);
  fx.Link(flush, 1, fx.Float(7));  // "Command Type" is never read
  fx.Run(flush);
  EXPECT_EQ(Text().liveFonts, 0u);
  EXPECT_EQ(once->invalidations, 1);
  EXPECT_EQ(twice->invalidations, 2);
  fx.Run(flush);  // nothing left to release, every registration still called
  EXPECT_EQ(once->invalidations, 2);
  EXPECT_EQ(twice->invalidations, 4);

  // A hub that goes tells each print once, however often it stands in the list.
  fx.engine.Destroy(hub);
  EXPECT_EQ(once->forgotten, 1);
  EXPECT_EQ(twice->forgotten, 1);
  EXPECT_TRUE(fx.Errors().empty());
}

TEST_F(HubTest, PrintsRegisterAgainAfterEachFlushAndReleaseTheirSprites) {
  Vyr_Channel* print = MakePrint();
  auto* flush = fx.Make("GlyphFlush");
  fx.Link(flush, 0, hub);
  fx.Run(print);
  EXPECT_EQ(Text().liveSprites, 1u);
  EXPECT_EQ(Text().liveFonts, 1u);
  for (int i = 0; i < 3; ++i) {
    fx.Run(flush);
    EXPECT_EQ(Text().liveSprites, 0u);
    EXPECT_EQ(Text().liveFonts, 0u);
    fx.Run(print);
    EXPECT_EQ(Text().liveSprites, 1u);
    EXPECT_EQ(Text().liveFonts, 1u);
  }
  EXPECT_EQ(Text().spritesCreated, 4u);
  EXPECT_EQ(Text().fontsCreated, 4u);
  EXPECT_TRUE(fx.Errors().empty());
}

TEST_F(HubTest, ALostDeviceReleasesFontsAndSpritesThroughTheHub) {
  Vyr_Channel* print = MakePrint();
  fx.engine.Frames().SetRunList({print});
  fx.engine.Frames().RunFrame();
  EXPECT_EQ(Text().liveFonts, 1u);
  EXPECT_EQ(Text().liveSprites, 1u);
  device->SimulateDeviceLoss();
  fx.engine.Frames().RunFrame();  // the engine invalidates the hub, resets, and the print draws anew
  EXPECT_EQ(Text().liveFonts, 1u);
  EXPECT_EQ(Text().liveSprites, 1u);
  EXPECT_EQ(Text().fontsCreated, 2u);
  EXPECT_EQ(Text().spritesCreated, 2u);
  EXPECT_FALSE(device->IsLost());
  EXPECT_TRUE(fx.Errors().empty());
}

// A print registered several times and then destroyed must never be called
// back; AddressSanitizer reports the call if it is.
TEST_F(HubTest, ADestroyedPrintLeavesEveryListItStoodIn) {
  auto* flush = fx.Make("GlyphFlush");
  fx.Link(flush, 0, hub);
  auto* other = fx.Make<GlyphFontHub>(kGlyphFontHubTypeName);
  Vyr_Channel* print = MakePrint();
  Vyr_Channel* keeper = MakePrint();
  fx.Run(print);
  fx.Run(flush);
  fx.Run(print);  // stands twice in the hub's list now
  fx.engine.Graph().Unlink(print, 0);
  fx.Link(print, 0, other);
  fx.engine.Graph().Unlink(print, 0);
  fx.Link(print, 0, other);
  fx.Run(flush);  // uninitialises it; the next run registers with the other hub
  fx.Run(print);
  fx.Run(keeper);
  EXPECT_EQ(Text().liveSprites, 2u);

  fx.engine.Destroy(print);
  EXPECT_EQ(Text().liveSprites, 1u);
  fx.Run(flush);
  other->InvalidateDeviceObjects();
  EXPECT_EQ(Text().liveSprites, 0u);  // the keeper was still told
  fx.Run(keeper);
  EXPECT_EQ(Text().liveSprites, 1u);
}

TEST_F(HubTest, APrintThatOutlivesItsHubNeverCallsIt) {
  Vyr_Channel* print = MakePrint();
  fx.Run(print);
  fx.engine.Destroy(hub);
  fx.Run(print);  // the hub link is gone: the run ends early
  fx.engine.Destroy(print);
  EXPECT_EQ(Text().liveSprites, 0u);
  EXPECT_EQ(Text().liveFonts, 0u);
}

TEST_F(HubTest, AHubFillsOnlyHubLinksThoughItsBaseTypeIsTheStringChannel) {
  const ChannelType* type = kestrum::ChannelGraph::TypeOf(hub);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(std::string(type->typeName), "GlyphFontHub");
  EXPECT_EQ(type->baseTypeGuid, kestrum::kStringChannelGuid);

  Vyr_Channel* print = fx.Make("GlyphPrint");
  Vyr_Channel* flush = fx.Make("GlyphFlush");
  auto* otherHub = fx.Make<GlyphFontHub>(kGlyphFontHubTypeName);
  EXPECT_FALSE(fx.engine.Graph().Link(print, 2, hub));       // "Text"
  EXPECT_FALSE(fx.engine.Graph().Link(print, 13, hub));      // "OUT: Wrapped Text"
  EXPECT_FALSE(fx.engine.Graph().Link(otherHub, 0, hub));    // "Font Name (optional)"
  EXPECT_FALSE(fx.engine.Graph().Link(print, 0, fx.Text("not a hub")));
  EXPECT_TRUE(fx.engine.Graph().Link(print, 0, hub));
  EXPECT_TRUE(fx.engine.Graph().Link(flush, 0, hub));
}

// Each declares the libraries and the render device; the hub after its mesh base.
TEST_F(HubTest, DependenciesAreDeclaredAfterTheMeshBase) {
  auto text = [&](Vyr_Channel* c) {
    std::string s;
    for (const auto& e : fx.engine.Graph().RecordOf(c)->dependencies.entries)
      s += e.isLibrary ? e.library + "\n" : kestrum::GuidToString(e.channelType) + "\n";
    return s;
  };
  const std::string own = "MSVCR71.dll\nMSVCP71.dll\nd3dx9_30.dll\nD30F7991-36AC-47CF-9879-781759131388\n";
  EXPECT_EQ(text(fx.Make("GlyphPrint")), own);
  EXPECT_EQ(text(fx.Make("GlyphFlush")), own);
  const std::string hubDeps = text(hub);
  ASSERT_GE(hubDeps.size(), own.size());
  EXPECT_EQ(hubDeps.substr(hubDeps.size() - own.size()), own);
}

}  // namespace
