// LocaleTableLoad through the engine, with the engine's language pack and real pack files.
#include "../test_support.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;

// Exercises LocaleTableLoad through the engine: its type record, links and dependencies; runs
// against a recording pack that logs each path it is asked to open; a path with characters beyond
// the ANSI code page; empty and null path texts; and a damaged pack file that must leave the table
// loaded before it in place.
TEST(LocaleTableLoad, TypeRecordAndLinks) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("LocaleTableLoad");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "30D3CC98-AFD9-4206-B08D-2CABFF8CFD0D");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  Vyr_Channel* load = fx.Make("LocaleTableLoad");
  const auto& links = ChannelGraph::DeclaredLinks(load);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_STREQ(links[0].displayName, "LanguagePack");
  EXPECT_STREQ(links[0].acceptedType.typeName, "LanguagePack");
  EXPECT_EQ(links[0].acceptedType.typeGuid, kPhraseTableGuid);
  EXPECT_STREQ(links[1].displayName, "XML File Path");
  EXPECT_EQ(links[1].acceptedType.typeGuid, kStringChannelGuid);
  const auto& deps = fx.engine.Graph().RecordOf(load)->dependencies.entries;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");
}

TEST(LocaleTableLoad, EachRunHandsThePathOn) {
  Fixture fx;
  RecordingPack* pack = AddRecordingPack(fx);
  Vyr_Channel* load = fx.Make("LocaleTableLoad");
  TempDir dir;
  const fs::path folder = dir.path / "\u65E5\u672C \U0001F600";  // beyond the ANSI code page, and a pair
  fs::create_directory(folder);
  fs::copy_file(ExamplePack("fr"), folder / "fr.xml");
  const std::u16string path = W(folder / "fr.xml");
  auto* pathText = fx.WideText(path);

  // Without either child nothing is called.
  fx.Run(load);
  // With only the path child linked, a run still opens nothing.
  fx.Link(load, 1, pathText);
  fx.Run(load);
  EXPECT_TRUE(pack->opened.empty());
  // A second fixture covers the pack-only case, since fx already has its path child; the recording
  // pack is found there by its name "pack".
  Fixture other;
  Vyr_Channel* packOnly = other.Make("LocaleTableLoad");
  other.Link(packOnly, 0, AddRecordingPack(other));
  other.Run(packOnly);
  EXPECT_TRUE(static_cast<RecordingPack*>(other.engine.Graph().FindChannel("pack"))->opened.empty());

  fx.Link(load, 0, pack);
  fx.Run(load);
  fx.Run(load);
  // Two runs give two opens, and the first records the exact non-ANSI path.
  ASSERT_EQ(pack->opened.size(), 2u) << "every run loads again";
  EXPECT_EQ(pack->opened[0], path);
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Play")), u"Jouer");
  EXPECT_TRUE(fx.Errors().empty());

  // An empty path goes on as an empty string (and the pack keeps its table);
  // a null one is not handed on.
  pathText->SetWString(u"");
  fx.Run(load);
  ASSERT_EQ(pack->opened.size(), 3u);
  EXPECT_EQ(pack->opened[2], u"");
  // The empty path reaches the pack and logs one engine error, while the French table loaded
  // earlier still answers.
  EXPECT_EQ(fx.Errors().size(), 1u);
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Play")), u"Jouer");
  struct NullText : Zel_StringChannel {
    const char16_t* GetWString() override { return nullptr; }
  };
  auto* nullText = static_cast<Zel_StringChannel*>(fx.engine.Adopt(
      std::make_unique<NullText>(), MakeChannelType("Text", kStringChannelGuid, kStringChannelGuid), "null"));
  fx.Link(load, 1, nullText);
  fx.Run(load);
  // The null text is not handed on, so the count stays at three.
  EXPECT_EQ(pack->opened.size(), 3u);
}

TEST(LocaleTableLoad, DamagedPackKeepsTheLoadedOne) {
  Fixture fx;
  auto* pack = fx.Make<Zel_PhraseTableChannel>("LanguagePack");
  Vyr_Channel* load = fx.Make("LocaleTableLoad");
  auto* path = fx.WideText(W(ExamplePack("ja")));
  fx.Link(load, 0, pack);
  fx.Link(load, 1, path);
  fx.Run(load);
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Quit")), u"\u7D42\u4E86");
  TempDir dir;
  // The file is cut off before the closing root tag, so the pack cannot read it.
  WriteBytes(dir.path / "bad.xml", "<languagepack><phrase en=\"Quit\">Quitter</phrase>");
  path->SetWString(W(dir.path / "bad.xml").c_str());
  fx.Run(load);
  ASSERT_EQ(fx.Errors().size(), 1u);
  EXPECT_NE(fx.Errors()[0].find((dir.path / "bad.xml").string()), std::string::npos);
  // The error names the bad file, and the Japanese table loaded before still answers.
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Quit")), u"\u7D42\u4E86");
}
