/*
 * Runs DirectoryLister over real temporary folders. Callback channels record each reported index
 * and name, or walk, list again or delete. The fixture links every one of the lister's eight
 * slots. The indexes start at -7, so an index the lister never wrote can be seen. The tests also
 * call the plug-in's exported sorter through the loaded library, and run projects whose listers
 * lead back to themselves.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"
#include "text/convert.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

constexpr GUID kCallbackGuid = MakeGuid("3C9E1B57-0A2D-4F68-9E41-7B5D2C8A6F13");

// Runs a function when it is run: the lister's callbacks.
class Callback : public Vyr_Channel {
 public:
  // Running this channel calls the stored function. The function reads the lister's index and name
  // channels at that moment.
  explicit Callback(std::function<void()> f) : f_(std::move(f)) { SetChannelName("Callback"); }
  void CallChannel() override { f_(); }

 private:
  std::function<void()> f_;
};

using Entries = std::vector<std::pair<float, std::string>>;

// The exported sorter, as another program reaches it in the loaded plug-in.
bool Sorter(std::u16string a, std::u16string b) {
  using Fn = bool (*)(std::u16string, std::u16string);
  // The symbol is looked up once and kept for every later call.
  static Fn fn = [] {
    // RTLD_NOLOAD only finds the library if the engine has already loaded it, which the fixture's
    // Make of a lister does.
    void* lib = dlopen(KESTRUM_PLUGIN_DIR "/DirectoryLister.so", RTLD_NOW | RTLD_NOLOAD);
    return lib ? reinterpret_cast<Fn>(dlsym(lib, "_ZN15DirectoryLister12StringSorterENSt7__cxx1112basic_"
                                                 "stringIDsSt11char_traitsIDsESaIDsEEES5_"))
               : nullptr;
  }();
  EXPECT_NE(fn, nullptr);
  // When the lookup failed, the test is already marked failed, and every comparison answers false.
  return fn ? fn(std::move(a), std::move(b)) : false;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "lister-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Creates any parent folders first and writes one byte, so the entry is a regular file.
  void File(const fs::path& name) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name) << "x";
  }
  void Folder(const fs::path& name) const { fs::create_directories(path / name); }
};

class Lister : public ::testing::Test {
 protected:
  void SetUp() override {
    lister = fx.Make("DirectoryLister");
    ASSERT_NE(lister, nullptr);
    path = fx.WideText(u"");
    // -7 is never a valid index, so a check can tell that the lister left the channel alone.
    folderIndex = fx.Float(-7.0f);
    folderName = fx.WideText(u"");
    fileIndex = fx.Float(-7.0f);
    fileName = fx.WideText(u"");
    types = fx.WideText(u"");
    onFolder = Adopt([this] { folders.emplace_back(folderIndex->GetFloat(), Name(folderName)); });
    onFile = Adopt([this] { files.emplace_back(fileIndex->GetFloat(), Name(fileName)); });
    Vyr_Channel* links[] = {path, onFolder, folderIndex, folderName, onFile, fileIndex, fileName, types};
    // The order matches the lister's slots: path, folder callback, folder index, folder name, file
    // callback, file index, file name, types.
    for (int i = 0; i < 8; ++i) fx.Link(lister, i, links[i]);
  }

  Vyr_Channel* Adopt(std::function<void()> f) {
    return fx.engine.Adopt(std::make_unique<Callback>(std::move(f)),
                           MakeChannelType("Callback", kCallbackGuid));
  }
  static std::string Name(Zel_StringChannel* c) { return text::Utf16ToUtf8(c->GetWString()); }
  void Pattern(const fs::path& p) { path->SetWString(text::Utf8ToUtf16(p.string()).c_str()); }
  // Clears both records first, so each list shows only this run.
  void List() {
    folders.clear();
    files.clear();
    fx.Run(lister);
  }

  Fixture fx;
  Vyr_Channel* lister = nullptr;
  Zel_StringChannel *path, *folderName, *fileName, *types;
  Zel_FloatChannel *folderIndex, *fileIndex;
  Vyr_Channel *onFolder, *onFile;
  Entries folders, files;
};

TEST_F(Lister, TypesTable) {
  TempDir d;
  // ".git" starts with a dot and is never listed, and folders are listed whatever the types say.
  for (const char* f : {"b", "A", ".git"}) d.Folder(f);
  for (const char* f : {"x.MP3", "y.ogg", "z.txt"}) d.File(f);
  Pattern(d.path / "*");
  const Entries bothFolders{{0, "A"}, {1, "b"}};
  struct Case {
    const char16_t* types;  // null: no types child
    Entries files;
  } cases[] = {
      {u"mp3;ogg", {{0, "x.MP3"}, {1, "y.ogg"}}},
      {u"mp3, ogg", {{0, "x.MP3"}, {1, "y.ogg"}, {2, "z.txt"}}},  // the empty token between , and space
      {u"mp3;", {{0, "x.MP3"}, {1, "y.ogg"}, {2, "z.txt"}}},
      {u"OGG", {{0, "y.ogg"}}},
      {u"", {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types ? text::Utf16ToUtf8(c.types) : "no types child");
    if (c.types) {
      types->SetWString(c.types);
    } else {
      // The no-child case comes last because the unlink is never undone.
      fx.engine.Graph().Unlink(lister, 7);
    }
    List();
    EXPECT_EQ(folders, bothFolders);
    EXPECT_EQ(files, c.files);
  }
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(Lister, SortOrder) {
  TempDir d;
  for (const char* f : {"B", "_x", "ab", "a", "\xC3\xA9t\xC3\xA9", "Z"}) d.File(f);
  Pattern(d.path / "*");
  // ";" splits into two empty tokens. An empty ending matches every name, so every file is listed.
  types->SetWString(u";");
  List();
  std::vector<std::string> names;
  for (const auto& e : files) names.push_back(e.second);
  // Letters compare in upper case, so '_' (after 'Z') sorts after them all.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "B", "Z", "_x", "\xC3\xA9t\xC3\xA9"}));
  // Six files were reported, so the last index written is 5.
  EXPECT_EQ(fileIndex->GetFloat(), 5.0f);
  EXPECT_EQ(folderIndex->GetFloat(), -7.0f);  // no folder listed: its index kept its value

  struct Case {
    std::u16string a, b;
    bool less;
  } cases[] = {{u"a", u"B", true}, {u"B", u"ab", false}, {u"a", u"ab", true}, {u"A", u"a", false},
               {u"a", u"A", false}, {u"Z", u"_", true}, {u"", u"a", true}, {u"", u"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(Sorter(c.a, c.b), c.less) << text::Utf16ToUtf8(c.a) << " < " << text::Utf16ToUtf8(c.b);
}

TEST_F(Lister, FailedSearchAndMissingChildren) {
  TempDir d;
  d.File("only.txt");
  types->SetWString(u"txt");
  struct Case {
    fs::path pattern;
    float code;
  } cases[] = {{d.path / "missing" / "*", 3.0f}, {d.path / "*.none", 2.0f}};
  for (const Case& c : cases) {
    fx.ClearLog();
    Pattern(c.pattern);
    List();
    EXPECT_EQ(folderIndex->GetFloat(), c.code);
    EXPECT_EQ(fx.Infos(), (std::vector<std::string>{"DirectoryLister: no files found"}));
    EXPECT_TRUE(folders.empty() && files.empty());
  }

  fx.ClearLog();
  folderIndex->SetFloat(-7.0f);
  Pattern(d.path / "*");
  // Slot 6 is the file name. Without it the run stops before searching, so the folder index keeps
  // the -7 set just above.
  fx.engine.Graph().Unlink(lister, 6);
  List();
  EXPECT_EQ(fx.Errors(), (std::vector<std::string>{"DirectoryLister: necessary children not attached."}));
  EXPECT_TRUE(folders.empty() && files.empty());
  EXPECT_EQ(folderIndex->GetFloat(), -7.0f);
}

TEST_F(Lister, CallbacksMayListAgainAndDelete) {
  TempDir d;
  for (const char* f : {"r.txt", "a/a1.txt", "a/deep/d.txt", "b/b1.txt"}) d.File(f);
  types->SetWString(u"txt");
  // A recursive walk through the same channel: each folder callback lists that folder.
  std::vector<fs::path> stack{d.path};
  std::vector<std::string> walked;
  // Both callbacks are replaced. A slot is unlinked before it is linked again.
  fx.engine.Graph().Unlink(lister, 1);
  fx.engine.Graph().Unlink(lister, 4);
  // Each folder callback descends into that folder, lists it through the same lister, and climbs
  // back. The stack's top is always the folder whose files are being reported.
  fx.Link(lister, 1, Adopt([&] {
            stack.push_back(stack.back() / Name(folderName));
            Pattern(stack.back() / "*");
            fx.Run(lister);
            stack.pop_back();
          }));
  fx.Link(lister, 4, Adopt([&] {
            walked.push_back(fs::relative(stack.back() / Name(fileName), d.path).string());
          }));
  Pattern(d.path / "*");
  fx.Run(lister);
  // Folders are reported before files at every level, so the deep file comes before a1.txt, and
  // r.txt comes last.
  EXPECT_EQ(walked, (std::vector<std::string>{"a/deep/d.txt", "a/a1.txt", "b/b1.txt", "r.txt"}));

  // A callback that deletes the folder's files does not change what is reported.
  TempDir e;
  for (const char* f : {"1.txt", "2.txt", "3.txt"}) e.File(f);
  walked.clear();
  fx.engine.Graph().Unlink(lister, 4);
  fx.Link(lister, 4, Adopt([&] {
            walked.push_back(Name(fileName));
            for (const char* f : {"1.txt", "2.txt", "3.txt"}) fs::remove(e.path / f);
          }));
  Pattern(e.path / "*");
  fx.Run(lister);
  // The names were collected before any callback ran, so deleting every file in the first callback
  // still lets all three be reported.
  EXPECT_EQ(walked, (std::vector<std::string>{"1.txt", "2.txt", "3.txt"}));
  EXPECT_TRUE(fx.LogTexts().empty());
}

// A lister whose callback leads back to a lister that is running, loaded
// from a project: that run is refused with one line, and the frame goes on.
TEST(ListerLinks, LeadingBackToARunningListerIsRefused) {
  TempDir d;
  for (const char* f : {"a", "b"}) d.Folder(f);
  const std::string common = R"({"id": "path", "type": "Text", "wide": ")" + (d.path / "*").string() +
                             R"(", "useWide": true}, {"id": "index", "type": "Value"}, {"id": "name", "type": "Text"},)"
                             R"({"id": "done", "type": "Value"}, {"id": "finish", "type": "Set", "value": 1, "links": ["done"]},)";
  // Slot five, the file callback, runs "finish". No types link is given, so no files are listed.
  const auto lister = [](const std::string& id, const std::string& onFolder) {
    return R"({"id": ")" + id + R"(", "type": "DirectoryLister", "links": ["path", ")" + onFolder +
           R"(", "index", "name", "finish", "index", "name"]},)";
  };
  const std::string refused = " (DirectoryLister): CallChannel failed: it is already running (its links lead back to it)";
  struct Case {
    std::string channels;
    std::string run;  // the lister the frame runs
    std::vector<std::string> errors;
  } cases[] = {
      {lister("self", "self"), "self", {"self" + refused, "self" + refused}},
      // first lists a and b, each time running second, which lists a and b again
      {lister("first", "second") + lister("second", "first"), "first",
       {"first" + refused, "first" + refused, "first" + refused, "first" + refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    Fixture fx;
    std::string project = R"({"kestrum-project": 1, "channels": [)" + common + c.channels;
    // Every channel text ends with a comma, and the last one must go before the list closes.
    project.pop_back();  // the last comma
    project += R"(], "run": [")" + c.run + R"(", "finish"]})";
    ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(project)));
    // Each frame alike: nothing stays marked as running once a frame ends.
    for (int frame = 0; frame < 2; ++frame) {
      fx.ClearLog();
      // Reset each frame, so the 1 checked below must be written by that frame's listing.
      static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("index"))->SetFloat(-1.0f);
      fx.engine.Frames().RunFrame();
      EXPECT_EQ(fx.Errors(), c.errors);
      // The last listed folder is b, at index 1.
      EXPECT_EQ(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("index"))->GetFloat(), 1.0f);
      EXPECT_EQ(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("done"))->GetFloat(), 1.0f);
    }
  }
}

TEST_F(Lister, LocaleThatIsNotInstalled) {
  TempDir d;
  for (const char* f : {"b.txt", "A.txt"}) d.File(f);
  Pattern(d.path / "*");
  types->SetWString(u"txt");
  // A locale this machine lacks makes the lister fall back to the classic locale, and the sort
  // still puts "A.txt" before "b.txt".
  setenv("LC_ALL", "xx_YY.UTF-8", 1);
  List();
  EXPECT_TRUE(Sorter(u"a", u"B"));
  // Cleared right after the calls, so no other test runs under the missing locale.
  unsetenv("LC_ALL");
  EXPECT_EQ(files, (Entries{{0, "A.txt"}, {1, "b.txt"}}));
  EXPECT_TRUE(fx.LogTexts().empty());
}

}  // namespace
