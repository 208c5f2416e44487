// The plug-in folder's index: a run loads only the plug-ins its project
// names, and the index follows the folder as files come, change and go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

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
  ASSERT_TRUE(Succeeded(engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "ByteStore"}]})")));
  EXPECT_EQ(Loaded(engine), std::vector<std::string>{"ByteStore.so"});
  // By type GUID, and through Create.
  Engine other;
  other.UsePluginFolder(folder.dir.path());
  ASSERT_TRUE(Succeeded(other.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "{2ABDCD93-93A0-4D51-8930-1A1ABE20A69F}"}]})")));
  EXPECT_NE(other.Create("SoundHaltRelease"), nullptr);
  EXPECT_EQ(Loaded(other), (std::vector<std::string>{"ByteStore.so", "SoundHalt.so"}));
  EXPECT_EQ(IndexText(folder.dir.path()), index);  // nothing changed, nothing written
  const ProjectResult load = other.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "NoSuchType"}]})");
  EXPECT_FALSE(load);
  EXPECT_NE(load.message.find("unknown channel type \"NoSuchType\""), std::string::npos) << load.message;
}

TEST(PluginIndex, AWorkersCreateLoadsItsPluginOnlyOnceItHoldsTheGraphLock) {
  Folder folder;
  { Engine().UsePluginFolder(folder.dir.path()); }
  Engine engine;
  engine.UsePluginFolder(folder.dir.path());
  std::atomic<bool> asking{false};
  Vyr_Channel* made = nullptr;
  std::thread worker;
  {
    // The engine thread is in a frame when a worker names a type not loaded yet.
    std::lock_guard<GraphLock> frame(engine.Graph().Lock());
    worker = std::thread([&] {
      asking = true;
      made = engine.Create("ByteStore", "store");
    });
    while (!asking) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the lock
    // Meanwhile the engine thread reads the types, as a project load does.
    EXPECT_EQ(engine.FindType("ByteStore"), nullptr);
    EXPECT_TRUE(Loaded(engine).empty());
  }
  worker.join();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(engine.Graph().FindChannel("store"), made);
  EXPECT_EQ(Loaded(engine), std::vector<std::string>{"ByteStore.so"});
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

namespace {

// The index with the fields of one file's line changed by edit (an empty
// result drops the line's end, cutting the file there).
std::string EditEntry(const std::string& index, const std::string& file,
                      const std::function<std::string(std::vector<std::string>)>& edit) {
  const std::size_t at = index.find("\n" + file + "\t") + 1;
  const std::size_t end = index.find('\n', at);
  std::vector<std::string> fields;
  std::stringstream line(index.substr(at, end - at));
  for (std::string f; std::getline(line, f, '\t');) fields.push_back(f);
  while (fields.size() < 7) fields.push_back("");  // empty last fields
  const std::string edited = edit(fields);
  return index.substr(0, at) + edited + (edited.empty() ? "" : index.substr(end));
}

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
  return out;
}

}  // namespace

// Size, time and inode still match, but the index says the wrong thing, or
// cannot be read at all: a run still finds its types, and the index is
// written again as the folder is.
TEST(PluginIndex, ADamagedIndexIsMended) {
  Folder folder;
  const fs::path& dir = folder.dir.path();
  const fs::path file = dir / ".kestrum-plugin-index";
  { Engine().UsePluginFolder(dir); }
  const std::string good = IndexText(dir);
  auto field = [](int i, std::string value) {
    return [i, value](std::vector<std::string> f) {
      f[static_cast<std::size_t>(i)] = value;
      return Join(f);
    };
  };
  auto skipped = [](std::vector<std::string> f) {
    f[4] = "skipped";
    f[5] = f[6] = "";
    return Join(f);
  };
  const struct {
    const char* what;
    std::string index;  // empty: a link to /dev/zero
    const char* unusable;  // why the index cannot be used; null: it can, and is wrong
  } cases[] = {
      {"a plug-in taken for no plug-in", EditEntry(good, "ByteStore.so", skipped), nullptr},
      {"another type name", EditEntry(good, "ByteStore.so", field(6, "MarkupElement")), nullptr},
      {"another type GUID", EditEntry(good, "ByteStore.so", field(5, "{00000000-0000-0000-0000-000000000001}")),
       nullptr},
      {"only the word changed", EditEntry(good, "ByteStore.so", field(4, "skipped")), "a damaged entry at line 2"},
      {"a size that is no number", EditEntry(good, "ByteStore.so", field(1, "12x")), "a damaged entry at line 2"},
      {"a field short", EditEntry(good, "ByteStore.so", [](std::vector<std::string> f) {
         f.pop_back();
         return Join(f);
       }),
       "a line without its 7 fields at line 2"},
      {"a field too many", EditEntry(good, "ByteStore.so", [](std::vector<std::string> f) {
         f.push_back("");
         return Join(f);
       }),
       "a line without its 7 fields at line 2"},
      {"a plug-in without its type name", EditEntry(good, "ByteStore.so", field(6, "")), "a damaged entry at line 2"},
      {"cut in a line", good.substr(0, good.size() - 3), "an unfinished line at line 3"},
      {"another header", "kestrum plug-in index 2" + good.substr(good.find('\n')), "not a plug-in index at line 1"},
      {"empty", " ", "an unfinished line at line 1"},
      {"a link to /dev/zero", "", "not a regular file"},
  };
  ASSERT_NE(good.find("ByteStore.so\t"), std::string::npos) << good;
  ASSERT_LT(good.find("ByteStore.so\t"), good.find("SoundHalt.so\t"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.index.empty())
      fs::create_symlink("/dev/zero", file);
    else
      std::ofstream(file, std::ios::binary) << c.index;
    Engine engine;
    engine.UsePluginFolder(dir);
    EXPECT_TRUE(Succeeded(engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "s", "type": "ByteStore"}]})")));
    EXPECT_EQ(IndexText(dir), good);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    const auto log = engine.GetLog().Texts();
    if (c.unusable) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], "plug-in index " + file.string() + " cannot be used (" + c.unusable + "); it is made again");
    } else {
      EXPECT_TRUE(log.empty()) << log[0];
    }
  }

  // A type no plug-in has loads the folder once, and leaves a sound index as it was.
  Engine engine;
  engine.UsePluginFolder(dir);
  EXPECT_EQ(engine.Create("NoSuchType"), nullptr);
  EXPECT_EQ(Loaded(engine), (std::vector<std::string>{"ByteStore.so", "SoundHalt.so"}));
  EXPECT_EQ(engine.Create("NoSuchTypeEither"), nullptr);
  EXPECT_EQ(engine.GetLog().Size(), 2u);  // one line for each
  EXPECT_EQ(IndexText(dir), good);
}

// A file the index took for a plug-in of this engine, built against another
// engine: the look-up skips it with one line, and the index learns it.
TEST(PluginIndex, APluginOfAnotherEngineIsNoticed) {
  TempDir dir;
  const fs::path file = dir.path() / ".kestrum-plugin-index";
  fs::copy_file(fs::path(KESTRUM_TEST_PLUGIN_DIR) / "other_engine.so", dir.path() / "other_engine.so");
  {
    Engine engine;
    EXPECT_EQ(engine.UsePluginFolder(dir.path()), 0u);
    ASSERT_EQ(engine.GetLog().Size(), 1u);
  }
  const std::string skipped = IndexText(dir.path());
  ASSERT_NE(skipped.find("other_engine.so\t"), std::string::npos) << skipped;
  std::ofstream(file, std::ios::binary) << EditEntry(skipped, "other_engine.so", [](std::vector<std::string> f) {
    f[4] = "plugin";
    f[5] = "{0E0E0E0E-1111-4222-8333-444455556666}";
    f[6] = "OtherEngine";
    return Join(f);
  });

  Engine engine;
  EXPECT_EQ(engine.UsePluginFolder(dir.path()), 1u);
  EXPECT_EQ(engine.Create("OtherEngine"), nullptr);
  const auto log = engine.GetLog().Texts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "plug-in " + (dir.path() / "other_engine.so").string() +
                        " skipped: built for engine interface 2, this engine has 1");
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("engine interface") != std::string::npos; }),
            1);
  EXPECT_EQ(IndexText(dir.path()), skipped);
}
