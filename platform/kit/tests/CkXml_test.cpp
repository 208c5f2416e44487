/*
 * Exercises CkXml through loading text and files, lookups and content reads. Results are compared
 * as UTF-8 strings through small helpers that turn a null element or a missing attribute into
 * "(none)". Most documents are loaded in UTF-8 mode with trim on through Loaded; the file cases
 * first write their bytes into a temporary folder. Several tests load "<old/>" first, so a failed
 * load shows as the root tag staying "old". The last test checks that found elements keep their
 * tree after the document object reloads or is destroyed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kit/CkString.h"
#include "kit/CkXml.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Xml = std::unique_ptr<CkXml>;

// An empty document gives "" here, not "(none)", which marks only a null element.
std::string Tag(const CkXml* x) {
  if (x == nullptr) return "(none)";
  CkString s;
  x->get_Tag(s);
  return s.getUtf8();
}

std::string Content(const CkXml& x) {
  CkString s;
  x.get_Content(s);
  return s.getUtf8();
}

std::string Attr(const CkXml& x, const char* name) {
  CkString s;
  // "(none)" tells an absent attribute apart from one present with an empty value, as with e=''.
  return x.GetAttrValue(name, s) ? s.getUtf8() : "(none)";
}

using kestrum::test::TempDir;

// Writes bytes into the folder; the file's path.
std::string Write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string p = (dir / name).string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is used.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// The deeper b comes first in document order; breadth first must still pick
// the shallower one.
constexpr char kDoc[] = "<a><x><b d=\"2\"/></x><b x=\"1\">hi</b><b/></a>";

Xml Loaded(const char* text, bool utf8 = true) {
  Xml doc(new CkXml);
  doc->put_Utf8(utf8);
  EXPECT_TRUE(doc->LoadXml(text, true)) << text;
  return doc;
}

TEST(CkXmlTest, SearchIsBreadthFirstWithCutExactTags) {
  Xml doc = Loaded(kDoc);
  struct Case {
    const char* tag;
    const char* found;  // tag of the found element, "(none)" for null
    const char* x;      // its attribute x
  } cases[] = {
      {"b", "b", "1"},      {" b\t\r\n", "b", "1"}, {"a", "a", "(none)"}, {"B", "(none)", ""},
      {"", "(none)", ""},   {"  ", "(none)", ""},   {nullptr, "(none)", ""}, {"bb", "(none)", ""},
      {"x", "x", "(none)"},
  };
  for (const Case& c : cases) {
    Xml found(doc->SearchForTag(c.tag));
    SCOPED_TRACE(c.tag ? c.tag : "null");
    EXPECT_EQ(Tag(found.get()), c.found);
    if (found) {
      EXPECT_EQ(Attr(*found, "x"), c.x);
    }
  }
  // The shallowest wins wherever it stands; at equal depth the first in
  // document order.
  struct Order {
    const char* xml;
    const char* k;
  } orders[] = {
      {"<r><p><q k='1'/></p><p><q k='2'/></p></r>", "1"},
      {"<r><p><s><q k='3'/></s></p><p>t<q k='2'/></p><q k='1'/></r>", "1"},
      {"<r><p><s><q k='3'/></s></p><p>t<q k='2'/><q k='4'/></p></r>", "2"},
  };
  for (const Order& o : orders) {
    Xml found(Loaded(o.xml)->SearchForTag("q"));
    ASSERT_TRUE(found) << o.xml;
    EXPECT_EQ(Attr(*found, "k"), o.k) << o.xml;
  }
  // A search from a found element starts at that element.
  Xml x(doc->SearchForTag("x"));
  // d='2' belongs to the b under x, so the search did not look above x.
  Xml b(x->SearchForTag("b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(Attr(*b, "d"), "2");
}

TEST(CkXmlTest, ChildrenCountsAndAttributes) {
  Xml doc = Loaded(
      "<r><c n='0'/><!-- not a child --><d/><c n='1'>t<g/></c><?pi not a child?>"
      "<c n='2' n='dup' e=''/></r>");
  // The comment and the processing instruction do not become nodes under the default options; the
  // elements are c, d, c and c.
  EXPECT_EQ(doc->get_NumChildren(), 4);
  EXPECT_EQ(doc->NumChildrenHavingTag(" c "), 3);
  EXPECT_EQ(doc->NumChildrenHavingTag("g"), 0) << "grandchildren are not children";
  EXPECT_EQ(doc->NumChildrenHavingTag(nullptr), 0);

  Xml second(doc->GetNthChildWithTag("c", 1));
  ASSERT_TRUE(second);
  EXPECT_EQ(Attr(*second, "n"), "1");
  // n counts from 0, so 3 is past the three c children.
  EXPECT_EQ(Tag(Xml(doc->GetNthChildWithTag("c", 3)).get()), "(none)");
  EXPECT_EQ(Tag(Xml(doc->GetNthChildWithTag("c", -1)).get()), "(none)");
  EXPECT_EQ(Attr(*Xml(doc->FirstChildWithTag("c")), "n"), "0");
  EXPECT_EQ(Tag(Xml(doc->GetChild(1)).get()), "d");
  EXPECT_EQ(Tag(Xml(doc->GetChild(4)).get()), "(none)");
  EXPECT_EQ(Tag(Xml(doc->GetChild(-1)).get()), "(none)");

  Xml third(doc->GetChild(3));
  // The repeated n still loads and is counted, giving three attributes.
  EXPECT_EQ(third->get_NumAttributes(), 3);
  EXPECT_EQ(Attr(*third, "n"), "2") << "the first attribute of a name counts";
  EXPECT_EQ(Attr(*third, "e"), "");
  EXPECT_EQ(Attr(*third, "N"), "(none)");
  EXPECT_EQ(Attr(*third, nullptr), "(none)");

  // A failed lookup leaves the string as it was.
  CkString kept;
  ASSERT_TRUE(third->GetAttrValue("n", kept));
  EXPECT_FALSE(third->GetAttrValue("missing", kept));
  EXPECT_STREQ(kept.getUtf8(), "2");
}

TEST(CkXmlTest, ContentIsOwnTextAndCdataTrimmedOnce) {
  Xml doc = Loaded(
      "<r><m>  one <i>inner</i> two <![CDATA[ <three> ]]>  </m><e/><only><k/></only>"
      "<amp>a &amp; b &#233;</amp></r>");
  // The joined text is "  one ", " two ", " <three> " and "  ", without <i>'s text. Trimming acts
  // only at the ends, so the inner double spaces stay.
  EXPECT_EQ(Content(*Xml(doc->GetChild(0))), "one  two  <three>");
  EXPECT_EQ(Content(*Xml(doc->GetChild(1))), "");
  EXPECT_EQ(Content(*Xml(doc->GetChild(2))), "");
  // The parser decodes the entities; &#233; arrives as é in UTF-8.
  EXPECT_EQ(Content(*Xml(doc->GetChild(3))), "a & b \xC3\xA9");

  Xml untrimmed(new CkXml);
  untrimmed->put_Utf8(true);
  ASSERT_TRUE(untrimmed->LoadXml("<r>  x  </r>", false));
  EXPECT_EQ(Content(*untrimmed), "  x  ");
}

TEST(CkXmlTest, FailedLoadKeepsThePreviousDocument) {
  TempDir dir;
  std::string folder = (dir.path() / "folder.xml").string();
  fs::create_directory(folder);
  Xml doc = Loaded("<old><b/></old>");
  // The inputs are empty, unclosed, mismatched, plain text without '<' or ".xml" (parsed as XML
  // and failing), a comment with no element, a missing file and a folder named like a file. Each
  // must leave the old tree in place.
  for (const char* bad : {"", "<a>", "<a></b>", "plain text", "<!-- only a comment -->", "/no/such/file.xml",
                          folder.c_str()}) {
    EXPECT_FALSE(doc->LoadXml(bad, true)) << bad;
    EXPECT_EQ(Tag(doc.get()), "old") << bad;
    EXPECT_EQ(Tag(Xml(doc->SearchForTag("b")).get()), "b");
  }
  EXPECT_FALSE(doc->LoadXml(nullptr, true));
  EXPECT_EQ(Tag(doc.get()), "old");

  Xml empty(new CkXml);
  // A new object has a null node, so its tag is empty and it has no children.
  EXPECT_EQ(Tag(empty.get()), "");
  EXPECT_EQ(empty->get_NumChildren(), 0);
  EXPECT_EQ(Tag(Xml(empty->SearchForTag("a")).get()), "(none)");
}

TEST(CkXmlTest, FileOrTextRule) {
  TempDir dir;
  Write(dir, "doc.xml", "<file/>");
  // Names that reach exactly 99 and 100 bytes once cut.
  std::string base = dir.path().string() + "/";
  // With the folder prefix, name99 makes a 99-byte path, which counts as a file. name100 makes 100
  // bytes, so it is parsed as text, fails, and leaves "old".
  std::string name99 = std::string(99 - base.size() - 4, 'n') + ".xml";
  std::string name100 = std::string(100 - base.size() - 4, 'n') + ".xml";
  Write(dir, name99, "<long99/>");
  Write(dir, name100, "<long100/>");
  Write(dir, "DOC.XML", "<caps/>");
  Write(dir, "doc.xml.bak", "<bak/>");

  struct Case {
    std::string text;
    const char* root;  // "old" when the load must fail
  } cases[] = {
      {base + "doc.xml", "file"},
      {base + "DOC.XML", "caps"},
      {" \t\r\n" + base + "doc.xml \n", "file"},
      {base + name99, "long99"},
      {base + name100, "old"},
      {base + "doc.xml.bak", "old"},
      {"<inline/>", "inline"},
      {"<inline a='" + base + "doc.xml'/>", "inline"},
  };
  for (const Case& c : cases) {
    Xml doc = Loaded("<old/>");
    // The return value is ignored here; the root tag shows the outcome.
    doc->LoadXml(c.text.c_str(), true);
    EXPECT_EQ(Tag(doc.get()), c.root) << c.text;
  }

  // Relative paths resolve against the current directory, and may be
  // written the Windows way.
  fs::create_directory(dir.path() / "sub");
  Write(dir, "sub/in.xml", "<sub/>");
  fs::path previous = fs::current_path();
  // This changes the process's current directory, which is restored right after the two loads.
  fs::current_path(dir.path());
  Xml doc = Loaded("doc.xml");
  Xml windows = Loaded("sub\\in.xml");
  fs::current_path(previous);
  EXPECT_EQ(Tag(doc.get()), "file");
  EXPECT_EQ(Tag(windows.get()), "sub");
}

TEST(CkXmlTest, FileEncodings) {
  TempDir dir;
  const std::string expected = "caf\xC3\xA9 \xE2\x82\xAC";  // café €
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"cp1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xE9 \x80</a>", true},
      {"cp1252s.xml", "<?xml version='1.0' encoding = 'Windows-1252' ?>\n<a t='\xE9'>caf\xE9 \x80</a>", true},
      {"utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + expected + "</a>", true},
      {"nodecl.xml", "<a>" + expected + "</a>", true},
      {"bom.xml", "\xEF\xBB\xBF<a>" + expected + "</a>", true},
      {"utf16.xml", std::string("\xFF\xFE<\0a\0>\0c\0a\0f\0\xE9\0 \0\xAC\x20<\0/\0a\0>\0", 28), true},
      {"stylesheet.xml", "<?xml-stylesheet encoding=\"x-none\"?><a>" + expected + "</a>", true},
      {"says16.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + expected + "</a>", true},
      {"unknown.xml", "<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><a>x</a>", false},
      {"badname.xml", "<?xml version=\"1.0\" encoding=\"../../etc\"?><a>x</a>", false},
      {"ascii.xml", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>caf\xE9</a>", false},
  };
  for (const Case& c : cases) {
    std::string path = Write(dir, c.name, c.bytes);
    Xml doc = Loaded("<old/>");
    EXPECT_EQ(doc->LoadXml(path.c_str(), true), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(Content(*doc), expected) << c.name;
    }
  }
  // A latin-1 text handed in is text already decoded: its declaration is not
  // applied again.
  Xml inline1252 = Loaded(("<?xml version='1.0' encoding='windows-1252'?><a>" + expected + "</a>").c_str());
  EXPECT_EQ(Content(*inline1252), expected);
}

TEST(CkXmlTest, AnsiModeTakesTagsAsWindows1252) {
  // In ANSI mode the byte E9 is turned into UTF-8 before parsing, and the search key is turned the
  // same way.
  Xml doc = Loaded("<r><caf\xE9 v='1'/></r>", false);
  Xml found(doc->SearchForTag("caf\xE9"));
  ASSERT_TRUE(found);
  EXPECT_EQ(Tag(found.get()), "caf\xC3\xA9");
  doc->put_Utf8(true);
  // After the switch, the raw E9 key is taken as UTF-8 and matches no tag.
  EXPECT_EQ(Tag(Xml(doc->SearchForTag("caf\xE9")).get()), "(none)");
  EXPECT_EQ(Tag(Xml(doc->SearchForTag("caf\xC3\xA9")).get()), "caf\xC3\xA9");
}

TEST(CkXmlTest, ElementsOutliveTheirDocumentObject) {
  Xml doc = Loaded("<a><b x='1'>first</b></a>");
  Xml b(doc->SearchForTag("b"));
  // The reload gives doc a new tree; b still holds the old one.
  ASSERT_TRUE(doc->LoadXml("<z/>", true));
  EXPECT_EQ(Content(*b), "first");
  doc.reset();
  EXPECT_EQ(Content(*b), "first");
  EXPECT_EQ(Attr(*b, "x"), "1");
  // An element found from an element keeps the tree too.
  Xml root(Loaded("<a><b><c>deep</c></b></a>")->SearchForTag("b"));
  Xml c(root->FirstChildWithTag("c"));
  root.reset();
  EXPECT_EQ(Content(*c), "deep");
}

}  // namespace
