// The plug-in folder's index: a run loads only the plug-ins its project
// names, and the index follows the folder as files come, change and go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plugin-index-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The file names of the plug-ins the engine has loaded.
std::vector<std::string> Loaded(const Engine& engine) {
  std::vector<std::string> out;
  for (const TypeInfo* t : engine.Types())
    if (!t->builtin) out.push_back(fs::path(t->file).filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string IndexText(const fs::path& dir) {
  std::ifstream in(dir / ".kestrum-plugin-index");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Folder {
  TempDir dir;
  Folder() {
    for (const char* f : {"ByteStore.so", "SoundHalt.so"})
      fs::copy_file(fs::path(KESTRUM_PLUGIN_DIR) / f, dir.path() / f);
  }
};

}  // namespace

TEST(PluginIndex, ARunLoadsOnlyThePluginsItsProjectNames) {
  Folder folder;
  {
    Engine first;  // a folder seen for the first time is read whole
    EXPECT_EQ(first.UsePluginFolder(folder.dir.path()), 2u);
    EXPECT_EQ(Loaded(first), (std::vector<std::string>{"ByteStore.so", "SoundHalt.so"}));
  }
  const std::string index = IndexText(folder.dir.path());
  EXPECT_NE(index.find("ByteStore.so\t"), std::string::npos) << index;

  Engine engine;
  EXPECT_EQ(engine.UsePluginFolder(folder.dir.path()), 2u);
  EXPECT_TRUE(Loaded(engine).empty());
  std::string error;
  ASSERT_TRUE(engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "ByteStore"}]})", &error)) << error;
  EXPECT_EQ(Loaded(engine), std::vector<std::string>{"ByteStore.so"});
  // By type GUID, and through Create.
  Engine other;
  other.UsePluginFolder(folder.dir.path());
  ASSERT_TRUE(other.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "{2ABDCD93-93A0-4D51-8930-1A1ABE20A69F}"}]})",
                                    &error))
      << error;
  EXPECT_NE(other.Create("SoundHaltRelease"), nullptr);
  EXPECT_EQ(Loaded(other), (std::vector<std::string>{"ByteStore.so", "SoundHalt.so"}));
  EXPECT_EQ(IndexText(folder.dir.path()), index);  // nothing changed, nothing written
  EXPECT_FALSE(other.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "NoSuchType"}]})", &error));
  EXPECT_NE(error.find("unknown channel type \"NoSuchType\""), std::string::npos) << error;
}

TEST(PluginIndex, TheIndexFollowsTheFolder) {
  Folder folder;
  const fs::path& dir = folder.dir.path();
  { Engine().UsePluginFolder(dir); }

  // A changed file is read again; a file that is no plug-in is read once.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "ByteStore.so").c_str(), times, 0), 0);
  std::ofstream(dir / "notes.txt") << "not a library";
  {
    Engine engine;
    EXPECT_EQ(engine.UsePluginFolder(dir), 2u);
    EXPECT_EQ(Loaded(engine), std::vector<std::string>{"ByteStore.so"});
    ASSERT_EQ(engine.GetLog().Lines().size(), 1u);
    EXPECT_NE(engine.GetLog().Texts()[0].find("notes.txt skipped"), std::string::npos);
  }
  {
    Engine engine;
    engine.UsePluginFolder(dir);
    EXPECT_TRUE(Loaded(engine).empty());
    EXPECT_EQ(engine.GetLog().Size(), 0u);
  }

  // A file that went is gone from the index too.
  fs::remove(dir / "SoundHalt.so");
  Engine engine;
  EXPECT_EQ(engine.UsePluginFolder(dir), 1u);
  EXPECT_EQ(engine.Create("SoundHaltRelease"), nullptr);
  EXPECT_EQ(IndexText(dir).find("SoundHalt"), std::string::npos);

  // The index is written whole or not at all, and is no plug-in to load.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name[0] != '.' || name == ".kestrum-plugin-index") << name;
  }
  Engine all;
  EXPECT_EQ(all.LoadPlugins(dir), 1u);
  ASSERT_EQ(all.GetLog().Lines().size(), 1u);
  EXPECT_NE(all.GetLog().Texts()[0].find("notes.txt skipped"), std::string::npos);
}
