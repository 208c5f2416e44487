// The node channel, loaded through the engine and driven through its class
// header as the operator channels drive it, on small real documents.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MarkupElement.h"
#include "peak_memory.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

// The node API takes char* parameters, so these helpers cast const away for literals and
// std::string.
char* C(const char* s) { return const_cast<char*>(s); }
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Makes a uniquely named temporary directory and removes it, with everything inside, when the
// object goes out of scope.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "markup-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    // Errors from the removal are ignored.
    fs::remove_all(path_, ec);
  }
  // Writes the bytes as binary and returns the file's full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream((path_ / name).string(), std::ios::binary) << bytes;
    return (path_ / name).string();
  }
  // Includes the trailing slash, so callers can append a file name directly.
  std::string Dir() const { return path_.string() + "/"; }

 private:
  fs::path path_;
};

struct Rig {
  Fixture fx;
  MarkupElement* Node(const std::string& id = {}) { return fx.Make<MarkupElement>("MarkupElement", id); }
};

// What a node holds, read as the operators read it.
std::string Text(MarkupElement* n) {
  // A null string prints as "(null)", which keeps it apart from an empty text.
  CkString* s = n->GetText();
  return s ? s->getUtf8() : "(null)";
}
std::string Attr(MarkupElement* n, const char* name) {
  CkString* s = n->GetAttribute(C(name));
  return s ? s->getUtf8() : "(null)";
}

// The deeper b comes first in document order: a depth-first search would
// find it instead of the shallower one.
constexpr char kDoc[] = "<a><x><b d='2'/></x><b x='1'>hi</b><b/></a>";

// Checks the type record, the declared links and the dependencies, then checks how a fresh node
// answers before anything has been selected.
TEST(MarkupElement, TypeRecordNameAndDependencies) {
  Rig rig;
  const TypeInfo* t = rig.fx.engine.FindOrLoadType("MarkupElement");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "E8C888B7-ADDA-4F03-9A72-5570E7C0215A");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  MarkupElement* node = rig.Node();
  EXPECT_STREQ(node->GetChannelName(), "MarkupElement");
  EXPECT_TRUE(ChannelGraph::DeclaredLinks(node).empty());
  const auto& deps = rig.fx.engine.Graph().RecordOf(node)->dependencies.entries;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");

  // A new node answers as an empty one.
  EXPECT_EQ(node->GetNode(), nullptr);
  // The -1 result distinguishes "nothing selected" from an element with zero children.
  EXPECT_EQ(node->GetChildCount(nullptr), -1.0f);
  EXPECT_EQ(Text(node), "(null)");
  EXPECT_EQ(Attr(node, "x"), "(null)");
  node->SetVisibleName(C("song"));
  EXPECT_STREQ(node->GetChannelName(), "song:MarkupElement");
}

// Each case starts from a fresh node. The tag is trimmed of whitespace and matched
// case-sensitively, so "B" and a null tag both miss and leave the default name. The root "a" has
// only child elements, so its text is empty rather than null.
TEST(MarkupElement, BecomeRootSelectsBreadthFirstAndRenames) {
  struct Case {
    const char* tag;
    const char* name;  // the node's name afterwards
    const char* text;
    const char* x;
  } cases[] = {
      {"b", "b:MarkupElement", "hi", "1"},
      {"a", "a:MarkupElement", "", "(null)"},
      {" b\t\r\n", "b:MarkupElement", "hi", "1"},
      {"B", "MarkupElement", "(null)", "(null)"},  // a miss: no selection, name kept
      {nullptr, "MarkupElement", "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag ? c.tag : "null");
    Rig rig;
    MarkupElement* node = rig.Node();
    // With kDoc, a breadth-first search picks b x='1', which has the text "hi", over the deeper b
    // that comes earlier in the document.
    node->BecomeRoot(C(kDoc), C(c.tag));
    EXPECT_STREQ(node->GetChannelName(), c.name);
    EXPECT_EQ(Text(node), c.text);
    EXPECT_EQ(Attr(node, "x"), c.x);
    EXPECT_EQ(Attr(node, "y"), "(null)");
  }
  // At the same depth the first in document order wins; a miss after a hit
  // drops the selection but keeps the name.
  Rig rig;
  MarkupElement* node = rig.Node();
  node->BecomeRoot(C("<r><p><q k='1'/></p><p><q k='2'/></p></r>"), C("q"));
  EXPECT_EQ(Attr(node, "k"), "1");
  // This document loads but has no q, so the selection is dropped while the name from the earlier
  // hit stays.
  node->BecomeRoot(C("<r/>"), C("q"));
  EXPECT_EQ(node->GetNode(), nullptr);
  EXPECT_STREQ(node->GetChannelName(), "q:MarkupElement");
}

// Each case first loads a known document, then calls BecomeRoot with the case's text and searches
// for "song". The text is loaded as a file only when, after trimming, it is a path ending in
// ".xml" in any letter case and shorter than 100 bytes. Other text is parsed as XML. Any load that
// fails keeps the previous document, so the search finds the "previous" song.
TEST(MarkupElement, FileOrTextRule) {
  Scratch dir;
  dir.Write("lib.xml", "<lib><song>from file</song></lib>");
  dir.Write("LIB.XML", "<lib><song>capitals</song></lib>");
  dir.Write("Lib.XmL", "<lib><song>mixed</song></lib>");
  dir.Write("lib.xml.bak", "<lib><song>bak</song></lib>");
  dir.Write("broken.xml", "<lib><song>broken</lib>");
  const std::string d = dir.Dir();
  // Both names are padded with 'n' so the whole path, directory included, comes to exactly 99 and
  // 100 bytes.
  const std::string name99 = std::string(99 - d.size() - 4, 'n') + ".xml";
  const std::string name100 = std::string(100 - d.size() - 4, 'n') + ".xml";
  dir.Write(name99, "<lib><song>99 bytes</song></lib>");
  dir.Write(name100, "<lib><song>100 bytes</song></lib>");
  // Too large to read whole (its bytes are holes, that cost no disk), and no file at all.
  fs::resize_file(dir.Write("huge.xml", "<lib><song>huge</song></lib>"), std::uint64_t{3} << 30);
  // A named pipe ends in ".xml" but is not a regular file; it must be rejected without waiting on
  // it to be read.
  ASSERT_EQ(::mkfifo((d + "pipe.xml").c_str(), 0600), 0);

  struct Case {
    std::string xml;
    std::string text;  // the song's text afterwards; "previous" when the load failed
  } cases[] = {
      {d + "lib.xml", "from file"},
      {d + "LIB.XML", "capitals"},
      {d + "Lib.XmL", "mixed"},
      {" \t\n" + d + "lib.xml\r\n ", "from file"},
      {d + name99, "99 bytes"},
      {d + name100, "previous"},
      {d + "lib.xml.bak", "previous"},
      {d + "broken.xml", "previous"},
      {d + "missing.xml", "previous"},
      {d + "huge.xml", "previous"},
      {d + "pipe.xml", "previous"},
      {"<lib><song>inline</song></lib>", "inline"},
      {"<lib><song>" + d + "lib.xml</song></lib>", d + "lib.xml"},
      {"", "previous"},
      {"<lib><song>damaged</lib>", "previous"},
  };
  const std::uint64_t peak = PeakResidentBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Rig rig;
    MarkupElement* node = rig.Node();
    // This first load sets up the document that every failed load must leave in place.
    node->BecomeRoot(C("<lib><song>previous</song></lib>"), C("lib"));
    node->BecomeRoot(C(c.xml), C("song"));
    // The search runs again on whatever document the node holds.
    EXPECT_EQ(Text(node), c.text);
  }
  // The sparse 3 GiB file must not be read into memory, so peak resident memory has to stay within
  // 256 MiB of where it started.
  EXPECT_LT(PeakResidentBytes() - peak, std::uint64_t{256} << 20) << "a document too large was read";
}

// The parent's children are, in order, c d c e c, with n holding each one's position. A null tag
// with an index counts all children; a tag with an index counts only the matches. A negative index
// takes the first match, the tag is trimmed, and a miss drops the selection.
TEST(MarkupElement, BecomeChildByTagAndIndex) {
  Rig rig;
  MarkupElement* parent = rig.Node("parent");
  parent->BecomeRoot(C("<p><c n='0'/><d n='1'/><c n='2'/><e n='3'/><c n='4'/></p>"), C("p"));
  CkXml* element = parent->GetNode();
  ASSERT_NE(element, nullptr);
  struct Case {
    const char* tag;
    int index;
    const char* n;  // attribute n of the selection
  } cases[] = {
      {nullptr, 2, "2"}, {nullptr, 4, "4"}, {nullptr, 5, "(null)"}, {nullptr, -1, "0"},
      {"c", 1, "2"},     {"c", 2, "4"},     {"c", 3, "(null)"},     {"c", -1, "0"},
      {"c", -7, "0"},    {"e", -1, "3"},    {" d ", 0, "1"},        {"x", -1, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag ? c.tag : "null") + " " + std::to_string(c.index));
    MarkupElement* child = rig.Node();
    // Starting each child node from a selection of its own shows that a miss replaces that
    // selection with nothing.
    child->BecomeRoot(C("<old n='old'/>"), C("old"));
    child->BecomeChild(element, C(c.tag), c.index);
    EXPECT_EQ(Attr(child, "n"), c.n);
  }
  // A null parent changes nothing, the selection included.
  MarkupElement* child = rig.Node();
  child->BecomeChild(element, C("e"), 0);
  // The name comes from the earlier call and stays, because a null parent returns before Select
  // runs.
  child->BecomeChild(nullptr, nullptr, 0);
  EXPECT_EQ(Attr(child, "n"), "3");
  EXPECT_STREQ(child->GetChannelName(), "e:MarkupElement");
}

// The counts cover direct children only, and the text comes back trimmed. An element with only
// child elements, or with nothing inside, gives an empty text rather than null; an empty attribute
// gives an empty string.
TEST(MarkupElement, CountsAndTexts) {
  Rig rig;
  MarkupElement* node = rig.Node();
  node->BecomeRoot(C("<r><c><g/><g/></c><d/><c/>  text  <e a=''/><only><k/></only></r>"), C("r"));
  EXPECT_EQ(node->GetChildCount(nullptr), 5.0f) << "grandchildren are not counted";
  EXPECT_EQ(node->GetChildCount(C("c")), 2.0f);
  EXPECT_EQ(node->GetChildCount(C("g")), 0.0f);
  EXPECT_EQ(Text(node), "text");

  MarkupElement* child = rig.Node();
  child->BecomeChild(node->GetNode(), C("only"), -1);
  EXPECT_EQ(Text(child), "") << "only child elements: an empty text, not null";
  child->BecomeChild(node->GetNode(), C("e"), -1);
  EXPECT_EQ(Text(child), "");
  EXPECT_EQ(Attr(child, "a"), "");

  // An element without attributes answers null and leaves the string alone.
  CkString* lent = child->GetText();
  // d has no attributes, so the GetAttribute calls below return null without writing into the lent
  // string.
  child->BecomeChild(node->GetNode(), C("d"), -1);
  ASSERT_NE(child->GetText(), nullptr);
  lent->clear();
  lent->appendUtf8("kept");
  EXPECT_EQ(child->GetAttribute(C("a")), nullptr);
  EXPECT_EQ(child->GetAttribute(nullptr), nullptr);
  EXPECT_STREQ(lent->getUtf8(), "kept");
  EXPECT_EQ(child->GetText(), lent) << "one string for every call";
}

// The reader's selection taken from the owner's element still answers after the owner loads a new
// document and after the owner is destroyed.
TEST(MarkupElement, SelectionOutlivesTheNodeThatLoadedIt) {
  Rig rig;
  MarkupElement* owner = rig.Node("owner");
  MarkupElement* reader = rig.Node("reader");
  owner->BecomeRoot(C("<lib><song len='3'>first</song><song len='4'>second</song></lib>"), C("lib"));
  reader->BecomeChild(owner->GetNode(), C("song"), 1);
  ASSERT_EQ(Text(reader), "second");

  owner->BecomeRoot(C("<other/>"), C("other"));
  EXPECT_EQ(Text(reader), "second");
  rig.fx.engine.Destroy(owner);
  EXPECT_EQ(Text(reader), "second");
  EXPECT_EQ(Attr(reader, "len"), "4");
  // The selected song holds only text, so it has no child elements.
  EXPECT_EQ(reader->GetChildCount(nullptr), 0.0f);
}

// When a node is its own parent, each BecomeChild walks one level down: a to b to c, then to
// nothing, since c holds only text.
TEST(MarkupElement, OwnSelectionAsParentWalksDown) {
  Rig rig;
  MarkupElement* node = rig.Node();
  node->BecomeRoot(C("<a><b><c>deep</c></b></a>"), C("a"));
  node->BecomeChild(node->GetNode(), nullptr, -1);
  EXPECT_STREQ(node->GetChannelName(), "b:MarkupElement");
  node->BecomeChild(node->GetNode(), C("c"), 0);
  EXPECT_EQ(Text(node), "deep");
  node->BecomeChild(node->GetNode(), nullptr, -1);
  EXPECT_EQ(node->GetNode(), nullptr);
  EXPECT_STREQ(node->GetChannelName(), "c:MarkupElement");
}

// The tag and attribute names are given as UTF-8, and the attribute value and text come back as
// UTF-8, but the channel name holds the tag's single-byte ANSI form.
TEST(MarkupElement, NamesAreUtf8InAndAnsiInTheChannelName) {
  Rig rig;
  MarkupElement* node = rig.Node();
  node->BecomeRoot(C("<r><caf\xC3\xA9 \xC3\xA9t\xC3\xA9='\xE2\x82\xAC'>\xC3\xBC</caf\xC3\xA9></r>"), C("caf\xC3\xA9"));
  ASSERT_NE(node->GetNode(), nullptr);
  EXPECT_STREQ(node->GetChannelName(), "caf\xE9:MarkupElement");
  EXPECT_EQ(Attr(node, "\xC3\xA9t\xC3\xA9"), "\xE2\x82\xAC");
  EXPECT_EQ(Text(node), "\xC3\xBC");
}

}  // namespace
