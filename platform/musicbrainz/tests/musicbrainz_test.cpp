/*
 * Tests the disc lookup through its C interface against a loopback service: a table-of-contents
 * file stands for the drive, disc_test::Server answers with releases built by DiscXml, and results
 * are read back through selectors. One test walks a hand-built resource graph with Walk and Cursor
 * directly. The others check that each failure shown (an unreadable table, an unknown disc, a bad
 * endpoint, a garbled or hostile answer) makes mb_Query return 0 with an error text and leaves no
 * album of an earlier query to select. They also check that the size and time limits hold at and
 * just past their edges. The server setting lives in the process environment, so each case sets it
 * before its query and cases run in order on one object.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "disc_server.h"
#include "hostile_server.h"
#include "musicbrainz/mb_c.h"
#include "musicbrainz/queries.h"
#include "musicbrainz/testing.h"
#include "result_model.h"
#include "temp_dir.h"
#include "web_service.h"

namespace {

namespace fs = std::filesystem;
using disc_test::Release;
using disc_test::Toc;

using kestrum::test::TempDir;

std::string Data(musicbrainz_t o, const char* selector, int ordinal = 0) {
  char buf[256];
  std::memset(buf, 'x', sizeof buf);
  const int found = ordinal ? mb_GetResultData1(o, selector, buf, 256, ordinal) : mb_GetResultData(o, selector, buf, 256);
  return found ? std::string(buf) : std::string("<none>");
}

// Zeroed, so the text is empty when nothing is written.
std::string Error(musicbrainz_t o) {
  char buf[256] = {};
  mb_GetQueryError(o, buf, 256);
  return buf;
}

TEST(DiscLookupResultModel, SelectorsWalkTheGraph) {
  using musicbrainz::Resource;
  auto root = std::make_shared<Resource>();
  auto album = std::make_shared<Resource>();
  album->uri = "urn:album";
  album->SetText(MB_NS_DC "title", "Album");
  auto artist = std::make_shared<Resource>();
  artist->uri = "urn:artist";
  artist->SetText(MB_NS_DC "title", "Artist");
  for (const char* title : {"One", "Two"}) {
    auto t = std::make_shared<Resource>();
    t->SetText(MB_NS_DC "title", title);
    t->SetResource(MB_NS_DC "creator", artist);
    album->Append(MB_NS_MM "trackList", t);
  }
  root->Append(MB_NS_MM "albumList", album);

  struct Case {
    const char* selector;
    int ordinal;
    const char* text;  // nullptr: names nothing
  };
  const Case cases[] = {
      {"", 0, ""},  // root has no URI: found as a resource, no text
      {MB_NS_MM "albumList []", 1, "urn:album"},
      {MB_NS_MM "albumList []", 0, nullptr},
      {MB_NS_MM "albumList []", 2, nullptr},
      {MB_NS_MM "albumList [] " MB_NS_DC "title", 1, "Album"},
      {MB_NS_MM "albumList [] " MB_NS_MM "trackList [] " MB_NS_DC "creator " MB_NS_DC "title", 1, "Artist"},
      {MB_NS_MM "albumList", 1, nullptr},                       // a list is no text
      {MB_NS_MM "albumList  []", 1, nullptr},                   // two spaces
      {MB_NS_MM "albumList [] ", 1, nullptr},                   // trailing space
      {MB_NS_MM "albumList [COUNT] []", 1, nullptr},            // count must end the selector
      {MB_NS_MM "albumList [] " MB_NS_DC "title x", 1, nullptr}, // walking on from a text
      {"urn:unknown", 1, nullptr},
  };
  for (const Case& c : cases) {
    musicbrainz::Selected s = musicbrainz::Walk(root, c.selector, c.ordinal);
    // An empty expected text checks the same as nullptr: no text, as for the root, whose URI is
    // empty.
    if (c.text && *c.text) {
      ASSERT_TRUE(s.text) << c.selector;
      EXPECT_EQ(*s.text, c.text) << c.selector;
    } else {
      EXPECT_FALSE(s.text) << c.selector;
    }
  }
  // The two tracks appended under trackList; ordinals count from 1, so 2 is the second.
  EXPECT_EQ(musicbrainz::Walk(album, MB_SEL_TRACK_COUNT, 0).count, 2);
  EXPECT_EQ(*musicbrainz::Walk(album, MB_SEL_TRACK_TITLE, 2).text, "Two");

  musicbrainz::Cursor cursor;
  // The root stays at the bottom: Select moves to the chosen resource, and Back returns, never
  // past the root.
  cursor.Reset(root);
  EXPECT_FALSE(cursor.Back());  // the root stays
  EXPECT_TRUE(cursor.Select(MB_SEL_ALBUM_ITEM, 1));
  EXPECT_EQ(cursor.Current()->uri, "urn:album");
  EXPECT_FALSE(cursor.Select(MB_SEL_ALBUM_TITLE, 1));  // a text cannot be selected
  EXPECT_TRUE(cursor.Back());
  EXPECT_EQ(cursor.Current(), root);
}

class DiscLookupLibrary : public ::testing::Test {
 protected:
  // The service is pointed at before the first query, and the table file and the expected disc id
  // come from the same Toc, so the id the server answers for is the one asked for.
  void SetUp() override {
    server.Use();
    toc.Write(tocPath);
    discId = toc.DiscId();
    ASSERT_FALSE(discId.empty());
    o = mb_New();
    ASSERT_NE(o, nullptr);
    mb_WSAInit(o);
  }
  void TearDown() override {
    mb_WSAStop(o);
    mb_Delete(o);
  }

  // Members are built in this order, which tocPath relies on.
  disc_test::Server server;
  TempDir dir;
  Toc toc;
  // Built from dir, which is declared above it; moved above dir it would read a TempDir not yet
  // constructed.
  std::string tocPath = (dir / "disc.toc").string();
  std::string discId;
  musicbrainz_t o = nullptr;
};

TEST_F(DiscLookupLibrary, ReadsTheDiscAndWalksTheReleases) {
  // Fields in order: id, title, tracks, asin, date, country.
  Release r{"rel-1", "Caf\xC3\xA9 Songs", {{"Intro", "a1", "Band"}, {"Caf\xC3\xA9", "a2", "Guest"}}, "B000TEST", "1999-05-01", "GB"};
  server.Answer(discId, {r});
  mb_SetDepth(o, 4);
  ASSERT_EQ(mb_SetDevice(o, tocPath.c_str()), 1);
  ASSERT_EQ(mb_Query(o, MB_QUERY_CDINFO), 1) << Error(o);
  // One query makes exactly one request, to the disc's path.
  EXPECT_EQ(server.Paths(), std::vector<std::string>{"/ws/2/discid/" + discId});

  ASSERT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1);
  // The album resource is named by its release id under the service's release address.
  EXPECT_EQ(Data(o, MB_SELECT_RESOURCE), "https://musicbrainz.org/release/rel-1");
  EXPECT_EQ(Data(o, MB_SEL_ALBUM_TITLE), "Caf\xC3\xA9 Songs");
  EXPECT_EQ(mb_GetResultInt(o, MB_SEL_TRACK_COUNT), 2);
  EXPECT_EQ(Data(o, MB_SEL_TRACK_TITLE, 1), "Intro");
  EXPECT_EQ(Data(o, MB_SEL_TRACK_CREATOR, 1), "https://musicbrainz.org/artist/a1");
  EXPECT_EQ(Data(o, MB_SEL_TRACK_ARTIST_NAME, 2), "Guest");
  // Only two tracks, so a third ordinal finds nothing.
  EXPECT_EQ(Data(o, MB_SEL_TRACK_TITLE, 3), "<none>");
  EXPECT_EQ(Data(o, MB_SEL_ASIN), "B000TEST");
  ASSERT_EQ(mb_GetResultInt(o, MB_SEL_RELEASE_DATE_COUNT), 1);
  ASSERT_EQ(mb_Select1(o, MB_SEL_RELEASE_DATE_ITEM, 1), 1);
  EXPECT_EQ(Data(o, MB_SEL_RELEASE_DATE), "1999-05-01");
  EXPECT_EQ(Data(o, MB_SEL_RELEASE_COUNTRY), "GB");
  // Back from the release date item, then from the album, to the root, where a second album is
  // absent.
  EXPECT_EQ(mb_Select(o, MB_SELECT_BACK), 1);
  EXPECT_EQ(mb_Select(o, MB_SELECT_BACK), 1);
  EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 2), 0);

  // Texts in Windows-1252 once UTF-8 is off.
  mb_UseUTF8(o, 0);
  // Selected again, since both selections were backed out above.
  ASSERT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1);
  EXPECT_EQ(Data(o, MB_SEL_TRACK_TITLE, 2), "Caf\xE9");
}

TEST_F(DiscLookupLibrary, CutsTextsToTheBuffer) {
  const std::string longTitle(400, 'T');
  server.Answer(discId, {Release{"rel-1", longTitle, {{longTitle, "a1", "Band"}}, "", "", ""}});
  mb_SetDevice(o, tocPath.c_str());
  ASSERT_EQ(mb_Query(o, MB_QUERY_CDINFO), 1) << Error(o);
  ASSERT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1);

  char buf[300];
  std::memset(buf, 'x', sizeof buf);
  // A 400-character title in a 256-byte buffer is still found, cut to 255 characters and a
  // terminator.
  ASSERT_EQ(mb_GetResultData1(o, MB_SEL_TRACK_TITLE, buf, 256, 1), 1);
  EXPECT_EQ(std::strlen(buf), 255u);
  EXPECT_EQ(buf[256], 'x');  // nothing past the given size
  // A zero size or a null buffer is a failed read.
  EXPECT_EQ(mb_GetResultData(o, MB_SEL_ALBUM_TITLE, buf, 0), 0);
  EXPECT_EQ(mb_GetResultData(o, MB_SEL_ALBUM_TITLE, nullptr, 256), 0);
}

TEST_F(DiscLookupLibrary, FailuresBecomeQueryErrors) {
  server.Answer(discId, {Release{"rel-1", "Album", {{"One", "a1", "Band"}}, "", "", ""}});
  struct Case {
    const char* name;
    std::string device;
    std::string query;
    std::string server;
    std::string errorHas;
  };
  // Three tables that cannot be used: a word in place of an offset; the lead-out and one track
  // start where tracks 1 to 3 need three starts; and a valid two-track table whose id the server
  // has no answer for, so it gets 404.
  const std::string badToc = (dir / "bad.toc").string();
  std::ofstream(badToc) << "1 3 95000 150 x\n";
  const std::string shortToc = (dir / "short.toc").string();
  std::ofstream(shortToc) << "1 3 95000 150\n";
  const std::string unknownToc = (dir / "unknown.toc").string();
  std::ofstream(unknownToc) << "1 2 50000 150 20000\n";
  // "onnection" matches the error whether or not it starts with a capital.
  const Case cases[] = {
      {"no such drive", "/nonexistent/cdrom", MB_QUERY_CDINFO, server.Endpoint(), "/nonexistent/cdrom"},
      {"not a number", badToc, MB_QUERY_CDINFO, server.Endpoint(), "\"x\""},
      {"offsets missing", shortToc, MB_QUERY_CDINFO, server.Endpoint(), "one offset per track"},
      {"disc not known", unknownToc, MB_QUERY_CDINFO, server.Endpoint(), "no release"},
      {"unknown query", tocPath, "@OTHER@", server.Endpoint(), "unknown query"},
      {"bad endpoint", tocPath, MB_QUERY_CDINFO, "127.0.0.1:notaport", "KESTRUM_MUSICBRAINZ_SERVER"},
      {"nobody listening", tocPath, MB_QUERY_CDINFO, "127.0.0.1:1", "onnection"},
  };
  // Each case sets the server itself; the last one leaves an endpoint where nobody listens.
  for (const Case& c : cases) {
    ::setenv("KESTRUM_MUSICBRAINZ_SERVER", c.server.c_str(), 1);
    mb_SetDevice(o, c.device.c_str());
    EXPECT_EQ(mb_Query(o, c.query.c_str()), 0) << c.name;
    EXPECT_NE(Error(o).find(c.errorHas), std::string::npos) << c.name << ": " << Error(o);
    EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0) << c.name;  // nothing left of an earlier answer
  }

  // A garbled answer is a failed query too, never an exception out of the layer.
  server.Raw(discId, 200, "<metadata><disc");
  // Back to the test server after the endpoint cases.
  server.Use();
  mb_SetDevice(o, tocPath.c_str());
  EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0);
  EXPECT_FALSE(Error(o).empty());
  server.Raw(discId, 500, "oops");
  EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0);
  EXPECT_FALSE(Error(o).empty());
}

// True when `error` is "the web service's answer could not be read: <message> (line N)", one line.
bool IsUnreadableAnswerLine(const std::string& error) {
  const std::string head = "the web service's answer could not be read: ";
  if (error.rfind(head, 0) != 0 || error.find('\n') != std::string::npos) return false;
  const std::size_t open = error.rfind(" (line ");
  if (open == std::string::npos || open <= head.size() || error.back() != ')') return false;
  // open + 7 skips the seven characters of " (line ", and the length leaves off the closing
  // parenthesis.
  const std::string n = error.substr(open + 7, error.size() - open - 8);
  return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(DiscLookupLibrary, AnAnswerThatCannotBeReadIsOneErrorTextAndNothingOnStandardError) {
  const std::string whole =
      disc_test::DiscXml(discId, {Release{"rel-1", "Album", {{"One", "a1", "Band"}}, "", "", ""}});
  // Prefixes of a well-formed answer, cut at chosen places.
  const auto cut = [&](std::size_t at) { return whole.substr(0, at); };
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // the whole line, where it is ours rather than libxml2's
  };
  // The one case whose whole line is known and checked.
  const std::string empty = "the web service's answer could not be read: Document is empty (line 1)";
  const Case cases[] = {
      {"empty", "", empty},
      {"only whitespace", " \n\t\r\n ", ""},
      {"a lone <", "<", ""},
      {"only a byte-order mark", "\xEF\xBB\xBF", ""},
      {"only an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""},
      {"a byte-order mark and a declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", ""},
      {"only a comment", "<!-- nothing here -->", ""},
      {"plain text", "not XML at all", ""},
      {"a NUL byte", std::string(1, '\0'), ""},
      {"a root left open", "<metadata><disc", ""},
      {"trailing text", whole + "more", ""},
      {"cut in the declaration", cut(5), ""},
      {"cut in the root's start tag", cut(whole.find("<metadata") + 20), ""},
      {"cut in a title", cut(whole.find("<title>") + 9), ""},
      {"cut at 300 bytes", cut(300), ""},
      {"cut before the root's end tag", cut(whole.rfind("</metadata>")), ""},
      {"cut in the root's end tag", cut(whole.rfind('>')), ""},
  };
  for (const Case& c : cases) {
    // An earlier answer, read: a failed query leaves nothing of it.
    server.Answer(discId, {Release{"rel-0", "Before", {{"Zero", "a0", "Band"}}, "", "", ""}});
    mb_SetDevice(o, tocPath.c_str());
    ASSERT_EQ(mb_Query(o, MB_QUERY_CDINFO), 1) << Error(o);
    ASSERT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1);

    // The broken answer replaces the good one under the same disc id.
    server.Raw(discId, 200, c.body);
    // A thread of its own, as the first lookup of a run: no earlier parse's
    // message stands in this one's thread.
    int result = -1;
    std::string said;
    std::thread([&] {
      ::testing::internal::CaptureStderr();
      result = mb_Query(o, MB_QUERY_CDINFO);
      said = ::testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(said, "") << c.name;
    const std::string error = Error(o);
    EXPECT_TRUE(IsUnreadableAnswerLine(error)) << c.name << ": " << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0) << c.name;
    // The failed query leaves the track count at 0 as well as no album to select.
    EXPECT_EQ(mb_GetResultInt(o, MB_SEL_TRACK_COUNT), 0) << c.name;
  }
  // The same answers one after another on one thread: each its own message.
  server.Raw(discId, 200, "<");
  EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0);
  // "<" first, then an empty body: the second error must be the empty-document line, not a
  // leftover of the first.
  EXPECT_NE(Error(o), empty);
  server.Raw(discId, 200, "");
  EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0);
  EXPECT_EQ(Error(o), empty);
}

TEST_F(DiscLookupLibrary, HostileServicesFailTheQueryWithinItsLimits) {
  using Mode = disc_test::HostileServer::Mode;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Mode mode;
    milliseconds idle, whole;
    std::string errorHas;
  };
  // The size cases keep both time limits long, so only the 16 MiB cap can end them; the silent
  // case gets a 300 ms idle limit; and the slow one a 2500 ms whole limit, with its byte each
  // second keeping the 10000 ms idle limit from firing.
  const Case cases[] = {
      {"a length of 300 MB", Mode::kHugeWithLength, milliseconds(10000), milliseconds(60000), "larger than 16 MiB"},
      {"no length, no end", Mode::kHugeUntilClose, milliseconds(10000), milliseconds(60000), "larger than 16 MiB"},
      {"endless chunks", Mode::kEndlessChunks, milliseconds(10000), milliseconds(60000), "larger than 16 MiB"},
      {"silent", Mode::kSilent, milliseconds(300), milliseconds(60000), "sent nothing for 300 ms"},
      {"a byte a second", Mode::kByteASecond, milliseconds(10000), milliseconds(2500), "took longer than 2500 ms"},
  };
  for (const Case& c : cases) {
    disc_test::HostileServer hostile(c.mode);
    ::setenv("KESTRUM_MUSICBRAINZ_SERVER", hostile.Endpoint().c_str(), 1);
    musicbrainz::testing::SetTimeLimits(c.idle, c.whole);
    mb_SetDevice(o, tocPath.c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0) << c.name;
    // 30 s is half the default 60000 ms whole limit, so a limit left unapplied shows as a failure
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
    EXPECT_NE(Error(o).find(c.errorHas), std::string::npos) << c.name << ": " << Error(o);
    EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0) << c.name;
  }
  musicbrainz::testing::SetTimeLimits(milliseconds(0), milliseconds(0));
}

TEST_F(DiscLookupLibrary, ATableOfContentsIsReadWithinItsSizeOnlyFromARegularFile) {
  const std::string huge = (dir / "huge.toc").string();
  {
    std::ofstream(huge) << "1 1 95000 150";
  }
  // Extends the file with zero bytes to 200 << 20 = 209715200 bytes.
  ASSERT_EQ(::truncate(huge.c_str(), 200 << 20), 0);  // one line of 200 MB, mostly zero bytes
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  mb_SetDevice(o, huge.c_str());
  EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), 0);
  EXPECT_NE(Error(o).find("too long"), std::string::npos) << Error(o);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in kilobytes on Linux, so the peak may grow by less than 64 MiB, far below the
  // file's size.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
  // Refused before any request reaches the service.
  EXPECT_TRUE(server.Paths().empty());

  // 64 KiB is read, a byte more is not: the table padded with a comment.
  server.Answer(discId, {Release{"rel-1", "Album", {{"One", "a1", "Band"}}, "", "", ""}});
  struct Case {
    std::size_t bytes;
    bool read;
  };
  // Around 65536 bytes: 65535 and 65536 are read, 65537 is refused.
  for (const Case& c : {Case{64 * 1024 - 1, true}, Case{64 * 1024, true}, Case{64 * 1024 + 1, false}}) {
    const std::string padded = (dir / "padded.toc").string();
    const std::string head = toc.Text() + "#";
    std::ofstream(padded, std::ios::binary | std::ios::trunc)
        << head << std::string(c.bytes - head.size() - 1, 'x') << "\n";
    ASSERT_EQ(fs::file_size(padded), c.bytes);
    mb_SetDevice(o, padded.c_str());
    EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), c.read ? 1 : 0) << c.bytes << ": " << Error(o);
    if (c.read) {
      EXPECT_EQ(Error(o), "") << c.bytes;
      EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1) << c.bytes;
    } else {
      EXPECT_EQ(Error(o), "the table of contents \"" + padded + "\" is too long");
      EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0) << c.bytes;
    }
  }
}

TEST_F(DiscLookupLibrary, AnAnswerOfExactlyTheSizeLimitIsRead) {
  // The default byte limit, 16 << 20 = 16777216.
  const std::size_t limit = musicbrainz::AnswerLimits{}.bytes;
  ASSERT_EQ(limit, std::size_t{16} << 20);
  // A whole answer, then comments of 1 KiB and white space up to the size
  // (no one token of megabytes, which libxml2 refuses).
  const std::string whole =
      disc_test::DiscXml(discId, {Release{"rel-1", "Album", {{"One", "a1", "Band"}}, "", "", ""}});
  // 4 + 1016 + 4 bytes, one comment of exactly 1024.
  const std::string comment = "<!--" + std::string(1024 - 8, 'c') + "-->\n";
  struct Case {
    const char* name;
    std::size_t bytes;
    bool chunked;
    bool read;
  };
  std::vector<Case> cases = {
      {"the limit, its length stated", limit, false, true},
      {"a byte more, its length stated", limit + 1, false, false},  // refused on its stated length
  };
#if !defined(__SANITIZE_THREAD__)
  // Sent in chunks, 16 MiB take seconds under ThreadSanitizer.
  cases.push_back({"the limit, in chunks", limit, true, true});
  cases.push_back({"a byte more, in chunks", limit + 1, true, false});
#endif
  mb_SetDevice(o, tocPath.c_str());
  for (const Case& c : cases) {
    std::string body = whole;
    body.reserve(c.bytes);
    while (body.size() + comment.size() <= c.bytes) body += comment;
    body.resize(c.bytes, ' ');
    server.Raw(discId, 200, body, c.chunked);
    // Raw keeps its own copy, so this one is freed before the query.
    body = std::string();
    EXPECT_EQ(mb_Query(o, MB_QUERY_CDINFO), c.read ? 1 : 0) << c.name << ": " << Error(o);
    if (c.read) {
      EXPECT_EQ(Error(o), "") << c.name;
      ASSERT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 1) << c.name;
      EXPECT_EQ(Data(o, MB_SEL_TRACK_TITLE, 1), "One") << c.name;
    } else {
      EXPECT_NE(Error(o).find("is larger than 16 MiB"), std::string::npos) << c.name << ": " << Error(o);
      EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0) << c.name;
    }
  }
}

// With a null object every call returns 0 and mb_Delete accepts it; a fresh object with no query
// yet has nothing to select or read.
TEST(DiscLookupObject, NullObjectAndSelectionsBeforeAQuery) {
  EXPECT_EQ(mb_Query(nullptr, MB_QUERY_CDINFO), 0);
  EXPECT_EQ(mb_Select(nullptr, MB_SELECT_BACK), 0);
  char buf[8] = "keep";
  EXPECT_EQ(mb_GetResultData(nullptr, "", buf, 8), 0);
  mb_Delete(nullptr);
  musicbrainz_t o = mb_New();
  EXPECT_EQ(mb_Select1(o, MB_SEL_ALBUM_ITEM, 1), 0);
  EXPECT_EQ(mb_GetResultInt(o, MB_SEL_TRACK_COUNT), 0);
  EXPECT_EQ(mb_GetResultData(o, "", buf, 8), 0);
  mb_Delete(o);
}

}  // namespace
