// WideWorkingFolder through the engine, in real folders.
#include "../test_support.h"
#include "windows/windows_testing.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;

namespace {

struct Rig {
  Fixture fx;
  TempDir dir;
  fs::path home = fs::current_path();
  Zel_StringChannel* folder = fx.Make<Zel_StringChannel>("WideWorkingFolder");
  ~Rig() {
    fs::current_path(home);
  }
  void Enter(const fs::path& p) {
    fs::create_directories(p);
    fs::current_path(p);
  }
};

// A folder under base whose full path is exactly length bytes.
fs::path PathOfLength(const fs::path& base, std::size_t length) {
  fs::path p = base;
  while (p.string().size() < length) {
    const std::size_t left = length - p.string().size() - 1;  // one byte for the separator
    std::size_t n = std::min<std::size_t>(left, 200);
    if (left > 200 && left - n < 2) n -= 2;  // leave room for one more part
    p /= std::string(n, 'd');
  }
  return p;
}

}  // namespace

TEST(WideWorkingFolder, TypeRecordAndNoLinks) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("WideWorkingFolder");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "D4E3480F-68AD-4341-8466-4F3781EC8254");
  EXPECT_EQ(t->type.baseTypeGuid, kStringChannelGuid);
  auto* folder = fx.Make<Zel_StringChannel>("WideWorkingFolder");
  EXPECT_TRUE(ChannelGraph::DeclaredLinks(folder).empty());
  EXPECT_STREQ(folder->GetChannelName(), "WideWorkingFolder");
  EXPECT_FALSE(folder->GetIfUseWChar());
  EXPECT_EQ(fx.engine.Graph().RecordOf(folder)->dependencies.entries.size(), 2u);
}

TEST(WideWorkingFolder, FollowsTheCurrentFolder) {
  Rig rig;
  rig.Enter(rig.dir.path / "first");
  EXPECT_EQ(U8(rig.folder->GetWString()), (rig.dir.path / "first").string());
  EXPECT_EQ(std::string(rig.folder->GetString()), (rig.dir.path / "first").string());
  rig.Enter(rig.dir.path / "second");
  EXPECT_EQ(U8(rig.folder->GetWString()), (rig.dir.path / "second").string());
  EXPECT_EQ(std::string(rig.folder->GetString()), (rig.dir.path / "second").string());
  rig.fx.Run(rig.folder);  // the engine's run: nothing of its own

  // Characters beyond the ANSI code page are exact only in the wide text.
  const fs::path odd = rig.dir.path / "caf\u00E9 \u65E5\u672C";
  rig.Enter(odd);
  EXPECT_EQ(U8(rig.folder->GetWString()), odd.string());
  EXPECT_EQ(std::string(rig.folder->GetString()), rig.dir.path.string() + "/caf\xE9 ??");
}

TEST(WideWorkingFolder, LongFolders) {
  Rig rig;
  struct Case {
    std::size_t length;
    bool narrowFits;
  };
  for (const Case c : {Case{1023, true}, Case{1024, false}, Case{3000, false}}) {
    const fs::path p = PathOfLength(rig.dir.path, c.length);
    ASSERT_EQ(p.string().size(), c.length);
    rig.Enter(p);
    EXPECT_EQ(U8(rig.folder->GetWString()), p.string()) << c.length;
    EXPECT_EQ(std::string(rig.folder->GetString()), c.narrowFits ? p.string() : "ERROR") << c.length;
    fs::current_path(rig.home);
  }
}

TEST(WideWorkingFolder, FolderThatChangesOrFails) {
  Rig rig;
  windows::testing::Faults faults;
  // Longer at each ask: the second ask no longer fits what the first measured.
  std::string grows = "/a";
  faults.SetCurrentDirectory([&](std::string* out) {
    *out = grows;
    grows += "/more";
    return true;
  });
  EXPECT_EQ(U8(rig.folder->GetWString()), "ERROR");
  // A folder shorter at the second ask still fits.
  std::string shrinks = "/abc";
  faults.SetCurrentDirectory([&](std::string* out) {
    *out = shrinks;
    shrinks = "/a";
    return true;
  });
  EXPECT_EQ(U8(rig.folder->GetWString()), "/a");
  faults.SetCurrentDirectory([](std::string*) { return false; });
  EXPECT_EQ(U8(rig.folder->GetWString()), "ERROR");
  EXPECT_STREQ(rig.folder->GetString(), "ERROR");
  EXPECT_TRUE(rig.fx.Errors().empty());
}
