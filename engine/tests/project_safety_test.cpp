// Saving never loses what a project file holds: damaged or unread saved
// blocks keep the file from being saved over, and a save keeps the file's
// mode, follows a symbolic link, refuses what is not a regular file, and
// keeps hand-written comments.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

unsigned Mode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Project(const std::string& channel) {
  return R"({"kestrum-project": 1, "comment": "by hand", "channels": [)" + channel + "]}";
}

// "CAAAAA==" is a count of 8; "BgAAAA==" a count of 6, "AQIDBAUG" six bytes.
constexpr char kGoodStore[] =
    R"({"id": "store", "type": "ByteStore", "comment": {"why": "the intro"},
        "blocks": [{"tag": "BUFS", "data": "BgAAAA=="}, {"tag": "BUFV", "data": "AQIDBAUG"}]})";

}  // namespace

TEST(ProjectSafety, DamagedOrUnreadBlocksAreNamedAndNotSavedOver) {
  struct Case {
    const char* name;
    std::string channel;
    std::string line;  // the engine's line about the channel, after the file name
  } cases[] = {
      {"bytes shorter than their count",
       R"({"id": "store", "type": "ByteStore",
           "blocks": [{"tag": "BUFS", "data": "CAAAAA=="}, {"tag": "BUFV", "data": "AQID"}]})",
       R"(channels[0] (id "store"): saved blocks the channel did not read: "BUFV" (blocks[1]); )"
       "the channel reported damaged saved blocks"},
      {"a block the channel does not know",
       R"({"id": "store", "type": "ByteStore",
           "blocks": [{"tag": "BUFS", "data": "BgAAAA=="}, {"tag": "BUFV", "data": "AQIDBAUG"},
                      {"tag": "NOTE", "data": "aGk="}]})",
       R"(channels[0] (id "store"): saved blocks the channel did not read: "NOTE" (blocks[2]))"},
      {"a mesh world matrix of the wrong size",
       R"({"id": "wall", "type": "TrackBarrier", "blocks": [{"tag": "MWLD", "data": "AAAAAAAAAAAAAA=="}]})",
       R"(channels[0] (id "wall"): saved blocks the channel did not read: "MWLD" (blocks[0]); )"
       "the channel reported damaged saved blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "song.json";
    const std::string text = Project(c.channel);
    Write(file, text);
    fs::create_symlink(file, dir / "link.json");
    Fixture fx;
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(file)));
    EXPECT_EQ(fx.engine.Graph().LoadDamage(), std::vector<std::string>{file.string() + ": " + c.line});
    EXPECT_EQ(fx.Infos().back(), file.string() + ": " + c.line);

    for (const fs::path& same : {file, dir / "link.json", dir / "." / "song.json"}) {
      const ProjectResult save = fx.engine.SaveProject(same);
      EXPECT_FALSE(save) << same;
      EXPECT_NE(save.message.find("not saved over the file the project was loaded from"), std::string::npos)
          << save.message;
      EXPECT_EQ(Read(file), text);
    }
    EXPECT_TRUE(Succeeded(fx.engine.SaveProject(dir / "copy.json")));
    EXPECT_TRUE(Succeeded(fx.engine.SaveProject(file, /*force=*/true)));
    EXPECT_NE(Read(file), text);
  }
}

TEST(ProjectSafety, ALoadAfterALongRunStillNamesDamagedBlocks) {
  TempDir dir;
  const fs::path file = dir / "song.json";
  Write(file, Project(R"({"id": "store", "type": "ByteStore",
                          "blocks": [{"tag": "BUFS", "data": "CAAAAA=="}, {"tag": "BUFV", "data": "AQID"}]})"));
  Fixture fx;
  for (std::size_t i = 0; i < Log::kMaxLines + 1; ++i) fx.engine.InfoMessage("a frame went by");
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(file)));
  ASSERT_EQ(fx.engine.Graph().LoadDamage().size(), 1u);
  EXPECT_NE(fx.engine.Graph().LoadDamage()[0].find("the channel reported damaged saved blocks"), std::string::npos)
      << fx.engine.Graph().LoadDamage()[0];
}

TEST(ProjectSafety, ACleanLoadSavesOverItselfAndKeepsComments) {
  TempDir dir;
  const fs::path file = dir / "song.json";
  Write(file, Project(kGoodStore));
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(file)));
  EXPECT_TRUE(fx.engine.Graph().LoadDamage().empty());
  ASSERT_TRUE(Succeeded(fx.engine.SaveProject(file)));
  const std::string saved = Read(file);
  EXPECT_NE(saved.find(R"("comment": "by hand")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("why": "the intro")"), std::string::npos) << saved;
  // And once more through a second engine: a saved project saves the same.
  Fixture again;
  ASSERT_TRUE(Succeeded(again.engine.LoadProject(file)));
  ASSERT_TRUE(Succeeded(again.engine.SaveProject(file)));
  EXPECT_EQ(Read(file), saved);
}

TEST(ProjectSafety, SaveTargets) {
  TempDir dir;
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(Project(kGoodStore))));

  const ProjectResult unnamed = fx.engine.SaveProject("");
  EXPECT_FALSE(unnamed);
  EXPECT_EQ(unnamed.message, "project: not saved: no file name");

  // The mode of the file replaced is kept; a new file follows the umask.
  const fs::path secret = dir / "secret.json";
  Write(secret, "{}");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(Succeeded(fx.engine.SaveProject(secret)));
  EXPECT_EQ(Mode(secret), 0600u);
  const mode_t old = ::umask(027);
  ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "new.json")));
  ::umask(old);
  EXPECT_EQ(Mode(dir / "new.json"), 0640u);

  // A link is followed: the file it leads to is replaced, the link stays.
  fs::create_directory(dir / "real");
  Write(dir / "real" / "p.json", "{}");
  ASSERT_EQ(::chmod((dir / "real" / "p.json").c_str(), 0604), 0);
  fs::create_symlink("real/p.json", dir / "link.json");
  ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "link.json")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_NE(Read(dir / "real" / "p.json").find("ByteStore"), std::string::npos);
  EXPECT_EQ(Mode(dir / "real" / "p.json"), 0604u);

  // What is not a regular file is refused, a pipe without waiting for a
  // reader, also through a link that names no path (/dev/stdout on a pipe);
  // a host asks before its run.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  for (const auto& [target, why] : std::vector<std::pair<fs::path, std::string>>{
           {dir / "pipe.json", "is not a regular file"},
           {"/dev/null", "is not a regular file"},
           {"/proc/self/fd/" + std::to_string(ends[1]), "is not a regular file"},
           {dir / "folder.json", "is a folder, not a project file"}}) {
    const ProjectResult save = fx.engine.SaveProject(target);
    EXPECT_FALSE(save) << target;
    EXPECT_EQ(save.message, target.string() + ": not saved: " + why);
    std::string reason;
    EXPECT_FALSE(Engine::CanSaveTo(target, &reason)) << target;
    EXPECT_EQ(reason, why);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  std::string reason;
  EXPECT_TRUE(Engine::CanSaveTo(dir / "link.json", &reason)) << reason;
  EXPECT_TRUE(Engine::CanSaveTo(dir / "another.json", &reason)) << reason;
  EXPECT_FALSE(Engine::CanSaveTo(dir / "none" / "p.json", &reason));
  EXPECT_EQ(reason, "no folder " + (dir / "none").string());
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.json"));
  for (const auto& e : fs::directory_iterator(dir / ""))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left behind";
}

// A host ended by a signal while it saves removes the save's temporary file
// first: the old file stays whole, and nothing is left beside it.
TEST(ProjectSafety, AnAbandonedSaveLeavesTheOldFileAndNothingBesideIt) {
  TempDir dir;
  Fixture fx;
  // 12 MiB of zeros ("AADAAA==" is the count): still being written when the watcher acts.
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(
      R"({"kestrum-project": 1, "channels": [{"id": "store", "type": "ByteStore", "blocks": [{"tag": "BUFS", "data": "AADAAA=="}, {"tag": "BUFV", "data": ")" +
          std::string((12u << 20) / 3 * 4, 'A') + R"("}]}]})")));
  const fs::path file = dir / "p.json";
  Write(file, "old");
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  std::thread watcher([watch] {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1) Engine::AbandonSave();  // as the host's signal handler does
  });
  const ProjectResult save = fx.engine.SaveProject(file);
  EXPECT_FALSE(save);
  watcher.join();
  ::close(watch);
  EXPECT_NE(save.message.find("cannot replace the file"), std::string::npos) << save.message;
  EXPECT_EQ(Read(file), "old");
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), file) << "left beside it";
}
