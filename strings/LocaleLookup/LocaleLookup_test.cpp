// LocaleLookup through the engine: translations from real packs, the error
// text, and what the pack answers passed on as it is.
#include "../test_support.h"
#include "LocaleLookup.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;

// Exercises LocaleLookup through the engine fixture: its type record and declared links, its
// dependency list, a table of child and key combinations, and repeated reads while the pack and
// the key change. Each table case builds a fresh Fixture with a recording pack opened on the
// French example, so the number of queries the pack saw tells whether the lookup ever reached it.
TEST(LocaleLookup, TypeRecordAndLinks) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("LocaleLookup");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "54D8CE3D-2759-478E-A6BA-C6BAEAABB84F");
  EXPECT_EQ(t->type.baseTypeGuid, kStringChannelGuid);
  auto* look = fx.Make<LocaleLookup>("LocaleLookup");
  const auto& links = ChannelGraph::DeclaredLinks(look);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_STREQ(links[0].displayName, "LanguagePack");
  EXPECT_EQ(links[0].acceptedType.typeGuid, kPhraseTableGuid);
  EXPECT_STREQ(links[1].displayName, "EN String (Unicode)");
  EXPECT_EQ(links[1].acceptedType.typeGuid, kStringChannelGuid);
  const auto& deps = fx.engine.Graph().RecordOf(look)->dependencies.entries;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");
  EXPECT_FALSE(look->GetIfUseWChar()) << "the string channel's flag is left as it starts";
}

TEST(LocaleLookup, AnswersTable) {
  struct Case {
    const char* name;
    bool pack;
    int english;  // 0: no child, 1: a text, 2: a text whose wide text is null
    std::u16string text;
    std::string want;
    std::size_t packCalls;
  };
  // Each error case expects zero pack queries, which shows the error text is chosen before the
  // pack is asked; an unknown key comes back as the key itself.
  const Case cases[] = {
      {"translated", true, 1, u"Play", "Jouer", 1},
      {"unknown key", true, 1, u"Not translated", "Not translated", 1},
      {"the pack answers null", true, 1, u"(answers null)", "(null)", 1},
      {"empty English", true, 1, u"", "LangPack Error", 0},
      {"null English", true, 2, u"", "LangPack Error", 0},
      {"no English child", true, 0, u"", "LangPack Error", 0},
      {"no pack", false, 1, u"Play", "LangPack Error", 0},
  };
  // A text child whose wide text is null, so the null-key branch can be reached.
  struct NullText : Zel_StringChannel {
    const char16_t* GetWString() override { return nullptr; }
  };
  for (const Case& c : cases) {
    Fixture fx;
    auto* look = fx.Make<LocaleLookup>("LocaleLookup");
    RecordingPack* pack = AddRecordingPack(fx);
    // The pack is opened even when it will not be linked, so the no-pack case differs only by the
    // missing link.
    pack->OpenPhraseBook(W(ExamplePack("fr")));
    if (c.pack) fx.Link(look, 0, pack);
    if (c.english == 1) fx.Link(look, 1, fx.WideText(c.text));
    if (c.english == 2)
      fx.Link(look, 1, fx.engine.Adopt(std::make_unique<NullText>(), MakeChannelType("Text", kStringChannelGuid, kStringChannelGuid)));
    EXPECT_EQ(U8(look->GetWString()), c.want) << c.name;
    EXPECT_EQ(pack->asked.size(), c.packCalls) << c.name;
    EXPECT_TRUE(fx.Errors().empty()) << c.name;
  }
}

TEST(LocaleLookup, AsksThePackAtEveryRead) {
  Fixture fx;
  auto* look = fx.Make<LocaleLookup>("LocaleLookup");
  auto* pack = fx.Make<Zel_PhraseTableChannel>("LanguagePack");
  auto* english = fx.WideText(u"Quit");
  fx.Link(look, 0, pack);
  fx.Link(look, 1, english);
  // A pack with no book opened yet answers the key itself.
  EXPECT_EQ(U8(look->GetWString()), "Quit") << "before any pack: the key itself";
  pack->OpenPhraseBook(W(ExamplePack("fr")));
  EXPECT_EQ(U8(look->GetWString()), "Quitter");
  pack->OpenPhraseBook(W(ExamplePack("ja")));
  EXPECT_EQ(U8(look->GetWString()), "\xE7\xB5\x82\xE4\xBA\x86");
  english->SetWString(u"Back");
  EXPECT_EQ(U8(look->GetWString()), "\xE6\x88\xBB\xE3\x82\x8B");

  // A run is the engine's and changes nothing; the narrow text is the string channel's own.
  look->SetString("own narrow");
  // An engine run leaves the wide text to the pack and the narrow text as it was set.
  fx.Run(look);
  EXPECT_STREQ(look->GetString(), "own narrow");
  EXPECT_EQ(U8(look->GetWString()), "\xE6\x88\xBB\xE3\x82\x8B");
}
