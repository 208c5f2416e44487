// WideDocumentLoad through the engine on real files, with the Windows
// layer's injected faults for short and failed reads and writes.
#include <cmath>

#include "../test_support.h"
#include "windows/windows_testing.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;
using windows::testing::Call;

namespace {

// Each Rig is a fresh engine and folder: doc with its path, text and write children on links 0, 1
// and 2. The text starts as narrow "old".
struct Rig {
  Fixture fx;
  TempDir dir;
  Vyr_Channel* doc = fx.Make("WideDocumentLoad", "doc");
  Zel_StringChannel* path = fx.WideText(u"", "path");
  Zel_StringChannel* text = fx.Text("old", "text");
  Zel_FloatChannel* write = fx.Float(0.0f, "write");
  Rig() {
    fx.Link(doc, 0, path);
    fx.Link(doc, 1, text);
    fx.Link(doc, 2, write);
  }
  // Points the path child's wide text at a file in the temporary folder.
  fs::path At(const std::string& name) {
    const fs::path p = dir.path / name;
    path->SetWString(W(p).c_str());
    return p;
  }
  // Puts bytes in the file, clears the write flag, runs doc and returns what the text child then
  // holds, as UTF-8.
  std::string Read(const std::string& name, const std::string& bytes) {
    WriteBytes(At(name), bytes);
    write->SetFloat(0.0f);
    fx.Run(doc);
    return U8(text->GetWString());
  }
  // Sets the text child, sets the write flag to 1 and runs doc.
  void Write(const std::string& name, const std::u16string& wide) {
    At(name);
    text->SetWString(wide.c_str());
    write->SetFloat(1.0f);
    fx.Run(doc);
  }
};

const char* kReadFailed = "WideDocumentLoad failed to read file";

}  // namespace

TEST(WideDocumentLoad, TypeRecordAndLinks) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("WideDocumentLoad");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "F32B7581-573C-40FD-845A-447E894D04E6");
  // The identity gives the type's own GUID as its base, unlike the string channels.
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  const auto& links = ChannelGraph::DeclaredLinks(fx.Make("WideDocumentLoad"));
  ASSERT_EQ(links.size(), 3u);
  EXPECT_STREQ(links[0].displayName, "file path");
  EXPECT_STREQ(links[1].displayName, "OUT: file text");
  EXPECT_STREQ(links[2].displayName, "Write? (optional)");
  EXPECT_EQ(links[2].acceptedType.typeGuid, kFloatChannelGuid);
}

TEST(WideDocumentLoad, ReadTable) {
  const struct {
    const char* name;
    std::string bytes;
    std::string want;  // UTF-8
  } cases[] = {
      {"empty", "", ""},
      {"with a byte-order mark", "\xEF\xBB\xBFh\xC3\xA9llo", "h\xC3\xA9llo"},
      {"without", "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"UTF-16 ends at its first zero byte", std::string("h\0i\0", 4), "h"},
      {"a zero byte ends the text", std::string("ab\0cd", 5), "ab"},
      {"ill-formed UTF-8", "a\xFF\xC3" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"lines kept", "one\r\ntwo\n", "one\r\ntwo\n"},
  };
  // The text child starts narrow, so GetIfUseWChar being true shows that the read switched it to
  // wide. In "ill-formed UTF-8", 0xFF and the lone 0xC3 each give one U+FFFD.
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Read("f.txt", c.bytes), c.want) << c.name;
    EXPECT_TRUE(rig.text->GetIfUseWChar()) << c.name;
    EXPECT_TRUE(rig.fx.Errors().empty()) << c.name;
  }
}

TEST(WideDocumentLoad, WriteFlagTable) {
  const struct {
    float value;
    bool linked, writes;
  } cases[] = {{0, false, false},      {0.0f, true, false}, {-0.0f, true, false}, {-1.0f, true, false},
               {NAN, true, false},     {0.5f, true, true},  {1.0f, true, true}};
  for (const auto& c : cases) {
    Rig rig;
    if (!c.linked) rig.fx.engine.Graph().Unlink(rig.doc, 2);
    const fs::path p = rig.At("f.txt");
    WriteBytes(p, "on disk");
    rig.text->SetWString(u"from the channel");
    rig.write->SetFloat(c.value);
    rig.fx.Run(rig.doc);
    EXPECT_EQ(ReadBytes(p), c.writes ? "from the channel" : "on disk") << c.value;
    EXPECT_EQ(U8(rig.text->GetWString()), c.writes ? "from the channel" : "on disk") << c.value;
  }
}

TEST(WideDocumentLoad, WritesAnsiAndReadsUtf8) {
  Rig rig;
  rig.Write("out.txt", u"h\u00E9llo \u20AC \u65E5");
  // é and € have Windows-1252 bytes, E9 and 80. The CJK character does not, so it becomes '?'.
  EXPECT_EQ(ReadBytes(rig.dir.path / "out.txt"), "h\xE9llo \x80 ?");
  // Read back as UTF-8, the ANSI bytes are not the text written.
  EXPECT_EQ(rig.Read("out.txt", ReadBytes(rig.dir.path / "out.txt")), "h\xEF\xBF\xBDllo \xEF\xBF\xBD ?");

  WriteBytes(rig.dir.path / "old.txt", "something long");
  rig.Write("old.txt", u"");
  EXPECT_EQ(ReadBytes(rig.dir.path / "old.txt"), "") << "an empty text truncates";
  EXPECT_TRUE(rig.fx.Errors().empty());
}

TEST(WideDocumentLoad, FailuresLeaveThingsAsTheyWere) {
  Rig rig;
  EXPECT_EQ(rig.Read("f.txt", "kept"), "kept");
  fs::remove(rig.dir.path / "f.txt");
  rig.fx.Run(rig.doc);
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{kReadFailed});
  // After the file is removed the read fails, and the text from the earlier read stays.
  EXPECT_EQ(U8(rig.text->GetWString()), "kept");

  rig.fx.ClearLog();
  // A folder cannot be opened as a file here, so the run reports a read failure.
  rig.path->SetWString(W(rig.dir.path).c_str());  // a folder
  rig.fx.Run(rig.doc);
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{kReadFailed});

  rig.fx.ClearLog();
  rig.Write("no/such/folder/f.txt", u"x");
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"WideDocumentLoad failed to write file"});
  // Writing does not create missing folders.
  EXPECT_FALSE(fs::exists(rig.dir.path / "no"));

  // Without the path or the text child nothing happens.
  rig.fx.ClearLog();
  // The write flag is on, yet with the text child unlinked and then the path child unlinked
  // neither run creates the file or reports an error.
  rig.At("untouched.txt");
  rig.write->SetFloat(1.0f);
  rig.fx.engine.Graph().Unlink(rig.doc, 1);
  rig.fx.Run(rig.doc);
  rig.fx.Link(rig.doc, 1, rig.text);
  rig.fx.engine.Graph().Unlink(rig.doc, 0);
  rig.fx.Run(rig.doc);
  EXPECT_FALSE(fs::exists(rig.dir.path / "untouched.txt"));
  EXPECT_TRUE(rig.fx.Errors().empty());
}

TEST(WideDocumentLoad, ShortAndFailedWrites) {
  Rig rig;
  windows::testing::Faults faults;
  // Each write takes at most 3 bytes, and the loop keeps writing until the whole text is there.
  faults.LimitWrites(3);
  rig.Write("short.txt", u"a text written three bytes at a time");
  EXPECT_EQ(ReadBytes(rig.dir.path / "short.txt"), "a text written three bytes at a time");
  EXPECT_TRUE(rig.fx.Errors().empty());

  faults.FailWritesAfter(5);
  rig.Write("failed.txt", u"0123456789");
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"WideDocumentLoad could not complete write operation"});
  // The partly written file is left on disk; no cleanup follows the error.
  EXPECT_EQ(ReadBytes(rig.dir.path / "failed.txt"), "01234") << "what was written before the failure stays";
}

TEST(WideDocumentLoad, ReadsThatFailOrComeShort) {
  Rig rig;
  EXPECT_EQ(rig.Read("f.txt", "before"), "before");
  windows::testing::Faults faults;
  faults.LimitReads(4);
  // One ReadFile call returns 4 of the 10 bytes, and the text ends at got.
  EXPECT_EQ(rig.Read("g.txt", "0123456789"), "0123") << "the text ends at the bytes read";

  for (int which = 0; which < 2; ++which) {
    rig.fx.ClearLog();
    faults.Reset();
    // On the first pass a failed GetFileSize, and on the second a failed ReadFile, must each leave
    // the text unchanged.
    faults.FailCall(which == 0 ? Call::GetFileSize : Call::ReadFile, ERROR_READ_FAULT);
    rig.text->SetWString(u"unchanged");
    rig.fx.Run(rig.doc);
    EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{kReadFailed}) << which;
    EXPECT_EQ(U8(rig.text->GetWString()), "unchanged") << which;
  }
}

TEST(WideDocumentLoad, FilesTooBigAreRefusedBeforeAnyRead) {
  // Sparse files: their size costs no disk. The low 32 bits of each would
  // make a tiny allocation that the whole read then overruns.
  const std::uint64_t sizes[] = {std::uint64_t{1} << 30, (std::uint64_t{4} << 30) - 1, (std::uint64_t{4} << 30) + 1,
                                 (std::uint64_t{4} << 30) + 10};
  for (std::uint64_t size : sizes) {
    Rig rig;
    rig.text->SetWString(u"unchanged");
    const fs::path p = rig.At("big.bin");
    WriteBytes(p, "x");
    fs::resize_file(p, size);
    rig.fx.Run(rig.doc);
    EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{kReadFailed}) << size;
    EXPECT_EQ(U8(rig.text->GetWString()), "unchanged") << size;
  }
}
