// The five operator channels with real nodes, loaded and linked through the
// engine as a project wires them.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "MarkupElement.h"
#include "testkit.h"
#include "text/convert.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// The node API takes char*, so const is cast away.
char* C(const char* s) { return const_cast<char*>(s); }

constexpr char kLibrary[] =
    "<library><songs>"
    "<song id='s1' artist='Kite Engine' length='187'>Neon Harbour</song>"
    "<song id='s2' artist='\xC3\x89lodie' length=''>Caf\xC3\xA9 \xF0\x9F\x8E\xB5</song>"
    "<song>Untitled</song>"
    "<note>not a song</note>"
    "</songs></library>";

// A string channel whose narrow text is null, as a string channel may answer.
class NullText : public Zel_StringChannel {
 public:
  // Lets a test link a tag that is present but whose text is null.
  const char* GetString() override { return nullptr; }
};

struct Rig {
  Fixture fx;
  Vyr_Channel* Make(const char* type, const std::string& id = {}) {
    Vyr_Channel* c = fx.Make(type, id);
    EXPECT_NE(c, nullptr) << type;
    return c;
  }
  MarkupElement* Node(const std::string& id = {}) { return static_cast<MarkupElement*>(Make("MarkupElement", id)); }
  // The engine adopts the channel under the plain string type, so it can be linked anywhere a
  // "Text" link is accepted.
  Zel_StringChannel* NullString() {
    return static_cast<Zel_StringChannel*>(fx.engine.Adopt(
        std::make_unique<NullText>(), MakeChannelType(kStringTypeName, kStringChannelGuid, kStringChannelGuid)));
  }
  // A node loaded with the library through MarkupAttachTop, selecting `tag`.
  MarkupElement* Attached(const char* tag, const std::string& xml = kLibrary) {
    // The XML goes in as wide text, which MarkupAttachTop reads from link 0; link 1 is the tag and
    // link 2 is the node to fill.
    MarkupElement* node = Node();
    Vyr_Channel* attach = Make("MarkupAttachTop");
    fx.Link(attach, 0, fx.WideText(text::Utf8ToUtf16(xml)));
    fx.Link(attach, 1, fx.Text(tag));
    fx.Link(attach, 2, node);
    fx.Run(attach);
    return node;
  }
  // Link 0 is the node; the optional attribute text goes on link 1.
  Vyr_Channel* Reader(const char* type, MarkupElement* node, const char* attribute = nullptr) {
    Vyr_Channel* r = Make(type);
    fx.Link(r, 0, node);
    if (attribute) fx.Link(r, 1, fx.Text(attribute));
    return r;
  }
};

std::string Narrow(Vyr_Channel* c) { return static_cast<Zel_StringChannel*>(c)->GetString(); }
std::u16string Wide(Vyr_Channel* c) { return static_cast<Zel_StringChannel*>(c)->GetWString(); }
float Value(Vyr_Channel* c) { return static_cast<Zel_FloatChannel*>(c)->GetFloat(); }

// For each of the five operator types, checks the type and base GUIDs, then checks every declared
// link's display name, accepted type and position. Links that take a node must also carry the node
// type's GUID. The count and reader channels name a base type different from their own.
TEST(MarkupOperators, TypesAndLinks) {
  Rig rig;
  const std::string node = "MarkupElement";
  struct Link {
    const char* display;
    std::string type;
  };
  struct Case {
    const char* name;
    const char* guid;
    const char* base;
    std::vector<Link> links;
  } cases[] = {
      {"MarkupAttachTop", "14AFDC03-7594-469E-81A4-981106E18E3D", "14AFDC03-7594-469E-81A4-981106E18E3D",
       {{"IN: XML", "Text"}, {"IN: Root Name (optional)", "Text"}, {"Root Node", node}}},
      {"MarkupDescend", "F8878F60-8F41-495F-A8CB-3EC71CAC584C", "F8878F60-8F41-495F-A8CB-3EC71CAC584C",
       {{"Parent Node", node},
        {"Child Tag (optional)", "Text"},
        {"Child Tag Index (optional, unless Child Tag NULL)", "Value"},
        {"OUT: Child Node", node}}},
      {"MarkupBranchCount", "DCE3DC60-2A2D-4C75-8CB6-A6CA8C4EEAEC", "BE69CCC4-CFC1-4362-AC81-767D199BBFC3",
       {{"MarkupElement", node}, {"Tag (optional)", "Text"}}},
      {"MarkupInnerContent", "F2DF69C1-DE6A-44C1-8C31-F8A339A5033D", "6E6FB247-4627-4FBE-8973-48344F23881E",
       {{"MarkupElement", node}}},
      {"MarkupPropertyValue", "81C12D78-08C4-4E44-8530-F7A27BF5FE5D", "6E6FB247-4627-4FBE-8973-48344F23881E",
       {{"MarkupElement", node}, {"Attribute Name", "Text"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TypeInfo* t = rig.fx.engine.FindOrLoadType(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GuidToString(t->type.typeGuid), c.guid);
    EXPECT_EQ(GuidToString(t->type.baseTypeGuid), c.base);
    EXPECT_EQ(t->type.flags, 1u);
    Vyr_Channel* channel = rig.Make(c.name);
    EXPECT_STREQ(channel->GetChannelName(), c.name);
    const auto& links = ChannelGraph::DeclaredLinks(channel);
    ASSERT_EQ(links.size(), c.links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_STREQ(links[i].displayName, c.links[i].display);
      EXPECT_EQ(links[i].acceptedType.typeName, c.links[i].type);
      EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
      if (c.links[i].type == node) {
        EXPECT_EQ(links[i].acceptedType.typeGuid, kMarkupElementTypeGuid);
      }
    }
    const auto& deps = rig.fx.engine.Graph().RecordOf(channel)->dependencies.entries;
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0].library, "MSVCR71.dll");
    EXPECT_EQ(deps[1].library, "MSVCP71.dll");
  }
}

// Text outside the Basic Multilingual Plane must survive wide-to-narrow conversion on the way in,
// then come out as UTF-8 when read narrow and as UTF-16 when read wide. The tag " song " is
// trimmed before the search.
TEST(MarkupOperators, AttachTopRoundTripsWideTextToNarrowAndWide) {
  Rig rig;
  const std::u16string title = u"Caf\u00E9 \u20AC \U0001F3B5 \u6771\u4EAC";
  MarkupElement* node = rig.Node();
  Vyr_Channel* attach = rig.Make("MarkupAttachTop");
  rig.fx.Link(attach, 0, rig.fx.WideText(u"<lib><song>" + title + u"</song></lib>"));
  rig.fx.Link(attach, 1, rig.fx.Text(" song "));
  rig.fx.Link(attach, 2, node);
  rig.fx.Run(attach);
  EXPECT_STREQ(node->GetChannelName(), "song:MarkupElement");

  Vyr_Channel* content = rig.Reader("MarkupInnerContent", node);
  EXPECT_EQ(Narrow(content), "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(Wide(content), title);

  // The node is reloaded directly here, without the attach channel.
  node->BecomeRoot(C("<lib><song v='\xC3\xBC\xF0\x9F\x8E\xB5'/></lib>"), C("song"));
  Vyr_Channel* value = rig.Reader("MarkupPropertyValue", node, "v");
  EXPECT_EQ(Narrow(value), "\xC3\xBC\xF0\x9F\x8E\xB5");
  EXPECT_EQ(Wide(value), u"\u00FC\U0001F3B5");
}

TEST(MarkupOperators, AttachTopRunsAndMissingLinks) {
  Rig rig;
  MarkupElement* node = rig.Node();
  Vyr_Channel* attach = rig.Make("MarkupAttachTop");
  Zel_StringChannel* xml = rig.fx.WideText(u"<a><b>one</b></a>");
  rig.fx.Link(attach, 2, node);
  // Without the XML link a run does nothing, and the node keeps its empty selection.
  rig.fx.Run(attach);  // no text link: nothing happens
  EXPECT_EQ(node->GetNode(), nullptr);

  rig.fx.Link(attach, 0, xml);
  // With the text linked but no tag link, the document loads, but a null tag selects nothing.
  rig.fx.Run(attach);  // no tag link: a null tag selects nothing
  EXPECT_EQ(node->GetNode(), nullptr);

  rig.fx.Link(attach, 1, rig.fx.Text("b"));
  rig.fx.Run(attach);
  EXPECT_EQ(node->GetText() ? std::string(node->GetText()->getUtf8()) : "", "one");

  // Every run loads again: a changed text is picked up.
  xml->SetWString(u"<a><b>two</b></a>");
  // Each run reparses the linked text, so changing it between runs changes the selection.
  rig.fx.Run(attach);
  EXPECT_STREQ(node->GetText()->getUtf8(), "two");

  // An empty text does not parse: the node keeps its document and selects again.
  node->BecomeRoot(C("<a/>"), C("a"));
  node->BecomeRoot(C("<a><b>three</b></a>"), C("a"));
  // An empty text does not parse; the node keeps the document loaded just before and searches it
  // again for "b".
  xml->SetWString(u"");
  rig.fx.Run(attach);
  ASSERT_NE(node->GetText(), nullptr);
  EXPECT_STREQ(node->GetText()->getUtf8(), "three");
  // None of these runs reports an error to the fixture.
  EXPECT_TRUE(rig.fx.Errors().empty());
}

// The index goes through truncation toward zero before use. 2.9 picks the third song, which has no
// id. -0.5 truncates to 0 and -1.5 to -1, and both pick the first song, as do an unlinked index
// and NaN. Index 3 is past the three songs, so the output node ends with no selection.
TEST(MarkupOperators, DescendIndexTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float index;
    bool linked;
    const char* id;  // the selected song's id
  } cases[] = {
      {2.9f, true, "(none)"},  // the third song has no id
      {1.0f, true, "s2"},       {-0.5f, true, "s1"}, {-1.5f, true, "s1"}, {0.0f, false, "s1"},
      {nan, true, "s1"},        {3.0f, true, "(nothing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Rig rig;
    MarkupElement* songs = rig.Attached("songs");
    MarkupElement* out = rig.Node();
    Vyr_Channel* descend = rig.Make("MarkupDescend");
    rig.fx.Link(descend, 0, songs);
    rig.fx.Link(descend, 1, rig.fx.Text("song"));
    // An unlinked index falls back to -1, which selects the first match.
    if (c.linked) rig.fx.Link(descend, 2, rig.fx.Float(c.index));
    rig.fx.Link(descend, 3, out);
    rig.fx.Run(descend);
    std::string id = "(nothing)";
    if (out->GetNode()) {
      CkString* s = out->GetAttribute(C("id"));
      id = s ? s->getUtf8() : "(none)";
    }
    EXPECT_EQ(id, c.id);
  }
}

// The output node starts with the note selected, so any run that changes nothing leaves its text
// "not a song".
TEST(MarkupOperators, DescendNeedsItsLinksAndAParentSelection) {
  Rig rig;
  MarkupElement* songs = rig.Attached("songs");
  MarkupElement* empty = rig.Node();
  MarkupElement* out = rig.Attached("note");
  Vyr_Channel* descend = rig.Make("MarkupDescend");
  rig.fx.Link(descend, 0, songs);
  rig.fx.Link(descend, 3, out);
  rig.fx.Run(descend);  // the tag link is required, even though its text may be null
  EXPECT_STREQ(out->GetText()->getUtf8(), "not a song");

  // A null tag selects by index alone.
  rig.fx.Link(descend, 1, rig.NullString());
  // With a null tag the index counts all children of songs, so 3 selects the note, the fourth
  // child.
  rig.fx.Link(descend, 2, rig.fx.Float(3));
  rig.fx.Run(descend);
  EXPECT_STREQ(out->GetText()->getUtf8(), "not a song");
  EXPECT_STREQ(out->GetChannelName(), "note:MarkupElement");
  rig.fx.Link(descend, 2, rig.fx.Float(0));
  rig.fx.Run(descend);
  EXPECT_STREQ(out->GetText()->getUtf8(), "Neon Harbour");

  // A parent without a selection leaves the output node as it was.
  rig.fx.Link(descend, 0, empty);
  // The empty node has no selection, so the descend passes a null parent and the output is left as
  // it was.
  rig.fx.Run(descend);
  EXPECT_STREQ(out->GetText()->getUtf8(), "Neon Harbour");
}

// With one node linked as both parent and output, a null tag and no index, each run selects the
// first child of the previous selection, going from library to songs to song.
TEST(MarkupOperators, DescendWithOneNodeAsParentAndOutput) {
  Rig rig;
  MarkupElement* node = rig.Attached("library");
  Vyr_Channel* descend = rig.Make("MarkupDescend");
  rig.fx.Link(descend, 0, node);
  rig.fx.Link(descend, 1, rig.NullString());
  rig.fx.Link(descend, 3, node);
  const char* names[] = {"songs:MarkupElement", "song:MarkupElement"};
  for (const char* name : names) {
    rig.fx.Run(descend);
    EXPECT_STREQ(node->GetChannelName(), name);
  }
  // A song holds only text, so this run leaves no selection; the next run then passes a null
  // parent, which changes nothing.
  rig.fx.Run(descend);  // a song has no child element
  EXPECT_EQ(node->GetNode(), nullptr);
  rig.fx.Run(descend);  // nor does nothing
  EXPECT_EQ(node->GetNode(), nullptr);
}

// The count is read afresh from the node's selection at every GetFloat. songs holds three song
// elements and one note, and library holds only songs.
TEST(MarkupOperators, BranchCountFollowsTheSelection) {
  Rig rig;
  MarkupElement* node = rig.Node();
  Vyr_Channel* all = rig.Reader("MarkupBranchCount", node);
  Vyr_Channel* songs = rig.Reader("MarkupBranchCount", node, "song");
  EXPECT_EQ(Value(all), -1.0f);  // nothing selected

  node->BecomeRoot(C(kLibrary), C("songs"));
  EXPECT_EQ(Value(all), 4.0f);
  EXPECT_EQ(Value(songs), 3.0f);
  node->BecomeRoot(C(kLibrary), C("library"));
  EXPECT_EQ(Value(all), 1.0f);
  EXPECT_EQ(Value(songs), 0.0f);

  // Without the node link the last value read stays.
  rig.fx.engine.Graph().Unlink(all, 0);
  // Without the node link, the value last read stays in place, even though the node now has songs
  // selected again.
  node->BecomeRoot(C(kLibrary), C("songs"));
  EXPECT_EQ(Value(all), 1.0f);
  // Running the channel stores the current count in the base value, which the base GetFloat then
  // returns.
  rig.fx.Run(songs);
  EXPECT_EQ(static_cast<Zel_FloatChannel*>(songs)->Zel_FloatChannel::GetFloat(), 3.0f);
}

// Each reader copies the node's single lent string into its own text. A pointer returned by one
// reader therefore keeps its contents after another reader refills the node's string.
TEST(MarkupOperators, ReadersKeepTheirOwnCopyOfTheLentString) {
  Rig rig;
  MarkupElement* song = rig.Attached("song");
  Vyr_Channel* first = rig.Reader("MarkupInnerContent", song);
  Vyr_Channel* second = rig.Reader("MarkupInnerContent", song);
  Vyr_Channel* artist = rig.Reader("MarkupPropertyValue", song, "artist");
  const char* firstText = static_cast<Zel_StringChannel*>(first)->GetString();
  EXPECT_STREQ(firstText, "Neon Harbour");
  // This read refills the node's one result string with the attribute value.
  EXPECT_EQ(Narrow(artist), "Kite Engine");  // refills the node's one string
  EXPECT_STREQ(firstText, "Neon Harbour");
  EXPECT_EQ(Narrow(second), "Neon Harbour");
  EXPECT_EQ(Narrow(artist), "Kite Engine");
  EXPECT_EQ(static_cast<Zel_StringChannel*>(first)->Zel_StringChannel::GetString(), std::string("Neon Harbour"));
}

// A new reader's text is empty. A search that misses leaves the last text in place, while an
// element that is present but empty gives an empty text. A reader with no node link keeps whatever
// text was set on it.
TEST(MarkupOperators, ContentReaderWithoutSelectionOrLink) {
  Rig rig;
  MarkupElement* node = rig.Node();
  Vyr_Channel* content = rig.Reader("MarkupInnerContent", node);
  EXPECT_EQ(Narrow(content), "");  // a new channel's text
  node->BecomeRoot(C("<a><b>kept</b><e/></a>"), C("b"));
  EXPECT_EQ(Narrow(content), "kept");
  node->BecomeRoot(C("<a/>"), C("b"));
  EXPECT_EQ(Narrow(content), "kept");
  node->BecomeRoot(C("<a><b>kept</b><e/></a>"), C("e"));
  EXPECT_EQ(Narrow(content), "");

  Vyr_Channel* unlinked = rig.Make("MarkupInnerContent");
  static_cast<Zel_StringChannel*>(unlinked)->SetString("mine");
  rig.fx.Run(unlinked);
  EXPECT_EQ(Narrow(unlinked), "mine");
}

// Attribute names are trimmed but matched case-sensitively. Any lookup that finds nothing, whether
// the name is missing, the element has no attributes or nothing is selected, leaves both the
// narrow and the wide text at "old".
TEST(MarkupOperators, PropertyValueNames) {
  struct Case {
    const char* tag;
    const char* name;
    const char* text;  // "old" when the text must stay as it was
  } cases[] = {
      {"song", " id ", "s1"}, {"song", "ID", "old"},     {"song", "missing", "old"}, {"note", "id", "old"},
      {"nothing", "id", "old"}, {"song", "artist", "Kite Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + "/" + c.name);
    Rig rig;
    MarkupElement* node = rig.Attached(c.tag);
    Vyr_Channel* value = rig.Reader("MarkupPropertyValue", node, c.name);
    static_cast<Zel_StringChannel*>(value)->SetString("old");
    static_cast<Zel_StringChannel*>(value)->SetWString(u"old");
    EXPECT_EQ(Narrow(value), c.text);
    // The expected texts are ASCII, so widening each byte gives the expected UTF-16.
    EXPECT_EQ(Wide(value), std::u16string(c.text, c.text + std::char_traits<char>::length(c.text)));
  }
  // An empty value gives an empty text; without the name link the text stays.
  Rig rig;
  MarkupElement* second = rig.Node();
  // Selects the second song, whose length attribute is present but empty.
  second->BecomeChild(rig.Attached("songs")->GetNode(), C("song"), 1);
  EXPECT_EQ(Narrow(rig.Reader("MarkupPropertyValue", second, "length")), "");
  Vyr_Channel* nameless = rig.Reader("MarkupPropertyValue", second);
  static_cast<Zel_StringChannel*>(nameless)->SetString("mine");
  EXPECT_EQ(Narrow(nameless), "mine");
}

}  // namespace
