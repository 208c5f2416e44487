// DiscMetadataLookup against a loopback web service and a table-of-contents file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiscMetadataLookup.h"
#include "disc_server.h"
#include "recording_text.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
using disc_test::Release;
using disc_test::Track;
using online_test::AddRecordingText;
using online_test::RecordingText;

namespace {

// Makes a unique temporary directory that is removed with everything in it when the object goes
// away; removal errors are ignored.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "disclookup-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every album gets an ASIN, a date and a country so that each info line of QueryCD can fire; an
// empty id gives an album without a resource.
Release Album(const std::string& id, std::vector<Track> tracks) {
  return Release{id, "Album " + id, std::move(tracks), "B00ASIN", "2001-02-03", "DE"};
}

// Members are built in declaration order, so dir is built before tocPath and fx before the
// channels made from it; reordering them would read members not yet built.
struct Rig {
  disc_test::Server server;
  TempDir dir;
  disc_test::Toc toc;
  std::string tocPath = dir.File("disc.toc");
  Trace trace;
  Fixture fx;
  Vyr_Channel* lookup = fx.Make("DiscMetadataLookup");
  // The drive text is the table-of-contents file path rather than a device.
  Zel_StringChannel* drive = fx.Text(tocPath);
  RecordingFloat* ti = AddRecordingFloat(fx, trace, "ti");
  RecordingText* tn = AddRecordingText(fx, trace, "tn");
  RecordingFloat* ai = AddRecordingFloat(fx, trace, "ai");
  RecordingText* an = AddRecordingText(fx, trace, "an");

  // skip names the one link index left unconnected; the default -1 matches none, so all five are
  // linked in kLinks order.
  explicit Rig(int skip = -1) {
    server.Use();
    toc.Write(tocPath);
    // Pairs each text recorder with the value recorder that the lookup sets before writing to it.
    tn->BindIndex(ti);
    an->BindIndex(ai);
    Vyr_Channel* kids[] = {drive, ti, tn, ai, an};
    for (int i = 0; i < 5; ++i) {
      if (i != skip) fx.Link(lookup, i, kids[i]);
    }
  }
  // Answers requests for the table-of-contents disc id with the given releases.
  void Serve(const std::vector<Release>& releases) { server.Answer(toc.DiscId(), releases); }
  // The writes of one run, without the reads the element channels make of their index.
  std::vector<std::string> Run(int* result = nullptr) {
    trace.Clear();
    fx.ClearLog();
    // QueryCD is called directly rather than through CallChannel so that its 0 or 1 can be
    // checked.
    const int r = static_cast<DiscMetadataLookup*>(lookup)->QueryCD();
    if (result) *result = r;
    std::vector<std::string> writes;
    for (const std::string& e : trace.Entries()) {
      if (e.find(".Set") != std::string::npos) writes.push_back(e);
    }
    return writes;
  }
  // Returns element texts in index order; an index not written in this run keeps its older text.
  static std::vector<std::string> Texts(const RecordingText* c) {
    std::vector<std::string> out;
    for (const auto& v : c->Elements()) out.push_back(v.narrow);
    return out;
  }
};

// Checks the identity, the five links in enum order with their accepted types, and the three
// dependencies in registration order.
TEST(DiscMetadataLookup, TypeLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("DiscMetadataLookup");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "4414B537-18A4-4F3E-8AB6-A289D9F86E94");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  Vyr_Channel* lookup = fx.Make("DiscMetadataLookup");
  EXPECT_STREQ(lookup->GetChannelName(), "DiscMetadataLookup");
  const std::pair<const char*, const char*> want[] = {{"IN: Drive Letter", "Text"},
                                                      {"Index_TrackNames", "Value"},
                                                      {"TrackNames", "Text"},
                                                      {"Index_ArtistNames", "Value"},
                                                      {"ArtistNames", "Text"}};
  const auto& links = ChannelGraph::DeclaredLinks(lookup);
  ASSERT_EQ(links.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i].first);
    EXPECT_STREQ(links[i].acceptedType.typeName, want[i].second);
    EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
  }
  const auto& deps = fx.engine.Graph().RecordOf(lookup)->dependencies.entries;
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_EQ(deps[0].library, "libmusicbrainz.dll");
  EXPECT_EQ(deps[1].library, "MSVCR71.dll");
  EXPECT_EQ(deps[2].library, "MSVCP71.dll");
}

// With a single artist, all artist pairs come before any title, and the info lines follow the
// order of the checks in QueryCD.
TEST(DiscMetadataLookup, SingleArtistDiscWritesTheArtistFirstThenTheTitles) {
  Rig rig;
  rig.Serve({Album("r1", {{"One", "a1", "Band"}, {"Caf\xC3\xA9", "a1", "Band"}, {"Three", "a1", "Band"}})});
  int result = -1;
  EXPECT_EQ(rig.Run(&result),
            (std::vector<std::string>{"ai.SetFloat(0)", "an.SetString(Band)", "ai.SetFloat(1)", "an.SetString(Band)",
                                      "ai.SetFloat(2)", "an.SetString(Band)", "ti.SetFloat(0)", "tn.SetString(One)",
                                      "ti.SetFloat(1)", "tn.SetString(Caf\xE9)", "ti.SetFloat(2)",
                                      "tn.SetString(Three)"}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rig.fx.Infos(),
            (std::vector<std::string>{"Album Found", "Album name found", "NumTracks found", "Artist ID found",
                                      "Amazon asin found", "Release date found", "Release country found"}));
  EXPECT_TRUE(rig.fx.Errors().empty());
}

// Ann followed by Bob sets the various flag within the first album. "Artist ID found" never
// appears, because that line is only reached while the flag is still clear.
TEST(DiscMetadataLookup, VariousArtistsAreWrittenPerTrackAcrossAlbums) {
  Rig rig;
  rig.Serve({Album("r1", {{"One", "a1", "Ann"}, {"Two", "a2", "Bob"}, {"Three", "a1", "Ann"}}),
             Album("r2", {{"Uno", "a3", "Cy"}, {"Dos", "a3", "Cy"}})});
  const auto writes = rig.Run();
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "ti.SetFloat(0)", "tn.SetString(One)", "ai.SetFloat(0)", "an.SetString(Ann)",
                        "ti.SetFloat(1)", "tn.SetString(Two)", "ai.SetFloat(1)", "an.SetString(Bob)",
                        "ti.SetFloat(2)", "tn.SetString(Three)", "ai.SetFloat(2)", "an.SetString(Ann)",
                        // the second album, single-artist, stays per track: the flag holds for the lookup
                        "ti.SetFloat(0)", "tn.SetString(Uno)", "ai.SetFloat(0)", "an.SetString(Cy)",
                        "ti.SetFloat(1)", "tn.SetString(Dos)", "ai.SetFloat(1)", "an.SetString(Cy)"}));
  // The last album's texts stand at its indexes; the first album's stay above them.
  EXPECT_EQ(Rig::Texts(rig.tn), (std::vector<std::string>{"Uno", "Dos", "Three"}));
  EXPECT_EQ(Rig::Texts(rig.an), (std::vector<std::string>{"Cy", "Cy", "Ann"}));
  const auto infos = rig.fx.Infos();
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "Album Found"), 2);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "Artist ID found"), 0);
}

// Each case gives the expected number of title writes and whether the NumTracks line appears.
// Artist writes always equal the track count, because every case has a single artist.
TEST(DiscMetadataLookup, TrackCountsAndMissingTitles) {
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    std::size_t titles;
    bool numTracksLine;
  };
  std::vector<Track> hundred;
  // 100 tracks is one past the 1 to 99 range of the NumTracks message.
  for (int i = 0; i < 100; ++i) hundred.push_back({"T" + std::to_string(i), "a1", "Band"});
  const Case cases[] = {
      {"no tracks", {}, 0, false},
      {"hundred", hundred, 100, false},
      {"second title missing", {{"One", "a1", "Band"}, {"", "a1", "Band"}, {"Three", "a1", "Band"}}, 1, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Serve({Album("r1", c.tracks)});
    const auto writes = rig.Run();
    const auto titles = rig.trace.Filter("tn.SetString");
    EXPECT_EQ(titles.size(), c.titles) << c.name;
    EXPECT_EQ(rig.trace.Filter("an.SetString").size(), c.tracks.size()) << c.name;  // one per counted track
    const auto infos = rig.fx.Infos();
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "NumTracks found"), c.numTracksLine ? 1 : 0) << c.name;
  }
}

// kTextSize is 256, so a 400-byte title and a 300-byte artist both arrive as 255 bytes, with the
// last byte holding the terminator.
TEST(DiscMetadataLookup, LongTitleIsCutTo255Bytes) {
  Rig rig;
  const std::string title(400, 'x');
  rig.Serve({Album("r1", {{title, "a1", std::string(300, 'y')}})});
  rig.Run();
  EXPECT_EQ(rig.trace.Filter("tn.SetString"), std::vector<std::string>{"tn.SetString(" + std::string(255, 'x') + ")"});
  EXPECT_EQ(rig.trace.Filter("an.SetString"), std::vector<std::string>{"an.SetString(" + std::string(255, 'y') + ")"});
}

// An unknown disc makes mb_Query fail, giving one error line that carries the disc id, a result of
// 0, and no writes.
TEST(DiscMetadataLookup, FailedQueryIsOneLineAndTouchesNothing) {
  Rig rig;  // the server knows no disc
  int result = -1;
  EXPECT_TRUE(rig.Run(&result).empty());
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rig.fx.LogTexts().size(), 1u);
  ASSERT_EQ(rig.fx.Errors().size(), 1u);
  EXPECT_NE(rig.fx.Errors()[0].find(rig.toc.DiscId()), std::string::npos) << rig.fx.Errors()[0];

  // No drive at that path, through the engine's own run.
  rig.drive->SetString("/nonexistent/cdrom");
  // The second half runs through fx.Run, and so through CallChannel, with a path that leads to no
  // drive; it must give one error and no title writes.
  rig.fx.ClearLog();
  rig.trace.Clear();
  rig.fx.Run(rig.lookup);
  EXPECT_EQ(rig.fx.Errors().size(), 1u);
  EXPECT_TRUE(rig.trace.Filter("tn.").empty());
}

TEST(DiscMetadataLookup, AnAnswerThatCannotBeReadIsOneLineAndNothingElse) {
  Rig rig;
  const std::string discId = rig.toc.DiscId();
  const std::string whole = disc_test::DiscXml(discId, {Album("r1", {{"One", "a1", "Band"}})});
  // cut(n) keeps the first n bytes; for example, find("<title>") + 9 keeps the seven-byte tag plus
  // two bytes of the title.
  const auto cut = [&](std::size_t at) { return whole.substr(0, at); };
  const std::string head = "the web service's answer could not be read: ";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // the whole line, where it is ours rather than libxml2's
  };
  const Case cases[] = {
      {"empty", "", head + "Document is empty (line 1)"},
      {"only whitespace", "  \n\t\n", ""},
      {"a lone <", "<", ""},
      {"only a byte-order mark", "\xEF\xBB\xBF", ""},
      {"only an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""},
      {"plain text", "not XML at all", ""},
      {"JSON", "{\"json\": 1}", ""},
      {"a root left open", "<metadata><disc id=\"x\"><release-list>", ""},
      {"cut in the root's start tag", cut(whole.find("<metadata") + 20), ""},
      {"cut in a title", cut(whole.find("<title>") + 9), ""},
      {"cut before the root's end tag", cut(whole.rfind("</metadata>")), ""},
      {"cut in the root's end tag", cut(whole.rfind('>')), ""},
  };
  // The children hold a lookup's texts before each answer that cannot be read.
  rig.Serve({Album("r0", {{"Zero", "a0", "Before"}, {"Nil", "a0", "Before"}})});
  // A good lookup first fills the children, so each unreadable answer below can be shown to leave
  // them unchanged.
  ASSERT_FALSE(rig.Run().empty());
  ASSERT_TRUE(rig.fx.Errors().empty());
  const auto titles = Rig::Texts(rig.tn);
  const auto artists = Rig::Texts(rig.an);
  ASSERT_EQ(titles, (std::vector<std::string>{"Zero", "Nil"}));
  for (const Case& c : cases) {
    // Each case serves its body with status 200, so only the body can make the read fail.
    rig.server.Raw(discId, 200, c.body);
    int result = -1;
    std::vector<std::string> writes;
    std::string said;
    // A thread of its own, as the first lookup of a run: no earlier parse's
    // message stands in this one's thread. It holds the graph, as a worker must.
    std::thread([&] {
      // The graph lock is held for the whole run inside the thread and released before join
      // returns.
      std::lock_guard<GraphLock> hold(rig.fx.engine.Graph().Lock());
      ::testing::internal::CaptureStderr();
      writes = rig.Run(&result);
      // Anything the parser prints goes to stderr; it must stay empty, with the message appearing
      // only in the log.
      said = ::testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_TRUE(writes.empty()) << c.name;
    EXPECT_EQ(said, "") << c.name;
    EXPECT_EQ(result, 0) << c.name;
    const auto lines = rig.fx.LogTexts();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    ASSERT_EQ(rig.fx.Errors().size(), 1u) << c.name;
    const std::string line = rig.fx.Errors()[0];
    // rfind(head, 0) returning 0 means the line starts with head.
    EXPECT_EQ(line.rfind(head, 0), 0u) << c.name << ": " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name << ": " << line;
    EXPECT_NE(line.find(" (line "), std::string::npos) << c.name << ": " << line;
    if (!c.error.empty()) {
      EXPECT_EQ(line, c.error) << c.name;
    }
    EXPECT_EQ(Rig::Texts(rig.tn), titles) << c.name;
    EXPECT_EQ(Rig::Texts(rig.an), artists) << c.name;
  }
}

// The empty id gives no resource, so "Album not found" ends the loop before r2 is read, no info
// line is written, and result is still 1.
TEST(DiscMetadataLookup, AlbumWithoutItsResourceEndsTheLoop) {
  Rig rig;
  rig.Serve({Album("", {{"One", "a1", "Band"}}), Album("r2", {{"Two", "a1", "Band"}})});
  int result = -1;
  EXPECT_TRUE(rig.Run(&result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"Album not found"});
  EXPECT_TRUE(rig.fx.Infos().empty());
}

// Each of the five links is left out once; every time, QueryCD returns 1 with no log line and the
// server sees no request.
TEST(DiscMetadataLookup, AnyMissingChildMeansNoLookup) {
  for (int skip = 0; skip < 5; ++skip) {
    Rig rig(skip);
    rig.Serve({Album("r1", {{"One", "a1", "Band"}})});
    int result = -1;
    EXPECT_TRUE(rig.Run(&result).empty()) << skip;
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(rig.fx.LogTexts().empty());
    EXPECT_TRUE(rig.server.Paths().empty());
  }
}

// Runs the example project for one frame against a stored answer and checks that the track-names
// child holds the five titles.
TEST(DiscMetadataLookup, ExampleProjectNamesTheSampleDisc) {
  const std::string examples = std::string(KESTRUM_SOURCE_DIR) + "/examples";
  std::ifstream answer(examples + "/disc-service/ws/2/discid/KQyUk60RWUPHj0C_Mb2ZBGwxj8Y-");
  const std::string xml((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(xml.empty());
  disc_test::Server server;
  server.Raw("KQyUk60RWUPHj0C_Mb2ZBGwxj8Y-", 200, xml);
  server.Use();

  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(examples + "/disc.json")));
  // The project's drive child is pointed at the example table-of-contents file before the frame
  // runs.
  static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("drive"))->SetString((examples + "/disc.toc").c_str());
  fx.engine.Frames().RunFrame();
  std::vector<std::string> titles;
  for (const auto& v : static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("track-names"))->Elements()) {
    titles.push_back(v.narrow);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Overpass", "Sodium Lights", "Last Train Out", "Tunnel Vision",
                                              "Daybreak Ramp"}));
  EXPECT_TRUE(fx.Errors().empty());
}

}  // namespace
