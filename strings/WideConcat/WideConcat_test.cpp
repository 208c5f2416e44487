// WideConcat through the engine: joins of wide and narrow inputs, the
// rebuild at every read, and a channel that reaches itself.
#include <functional>

#include "../test_support.h"
#include "WideConcat.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;

namespace {

// A text child whose answers a test decides, counting its wide reads.
struct Probe : Zel_StringChannel {
  bool wide = true;
  std::function<const char16_t*()> wideText = [] { return u"probe"; };
  std::function<const char*()> narrowText = [] { return "probe"; };
  int wideReads = 0;
  bool GetIfUseWChar() override { return wide; }
  const char16_t* GetWString() override {
    ++wideReads;
    return wideText();
  }
  const char* GetString() override { return narrowText(); }
};

Probe* AddProbe(Fixture& fx) {
  auto p = std::make_unique<Probe>();
  Probe* raw = p.get();
  fx.engine.Adopt(std::move(p), MakeChannelType("Text", kStringChannelGuid, kStringChannelGuid));
  return raw;
}

WideConcat* Join(Fixture& fx, const std::vector<Vyr_Channel*>& inputs) {
  auto* join = fx.Make<WideConcat>("WideConcat");
  for (Vyr_Channel* c : inputs) fx.Link(join, 0, c);
  return join;
}

}  // namespace

TEST(WideConcat, TypeRecordAndLink) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("WideConcat");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "CB58715F-848A-4F5D-BB5B-10F85395D008");
  EXPECT_EQ(t->type.baseTypeGuid, kStringChannelGuid);
  auto* join = fx.Make<WideConcat>("WideConcat");
  const auto& links = ChannelGraph::DeclaredLinks(join);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_STREQ(links[0].displayName, "IN: Unicode Text");
  EXPECT_EQ(links[0].linkIndex, -1);
  EXPECT_EQ(links[0].acceptedType.typeGuid, kStringChannelGuid);
  EXPECT_TRUE(join->GetIfUseWChar());
  EXPECT_EQ(fx.engine.Graph().RecordOf(join)->dependencies.entries.size(), 2u);
}

TEST(WideConcat, JoinTable) {
  struct Case {
    const char* name;
    std::function<std::vector<Vyr_Channel*>(Fixture&)> inputs;
    std::u16string want;
  };
  const Case cases[] = {
      {"nothing linked", [](Fixture&) { return std::vector<Vyr_Channel*>{}; }, u""},
      {"order, with an empty text",
       [](Fixture& fx) { return std::vector<Vyr_Channel*>{fx.WideText(u"ab"), fx.WideText(u""), fx.WideText(u"c")}; },
       u"abc"},
      {"narrow Windows-1252 bytes",
       [](Fixture& fx) { return std::vector<Vyr_Channel*>{fx.Text("caf\xE9 \x80 \x96"), fx.Text("")}; },
       u"caf\u00E9 \u20AC \u2013"},
      {"wide and narrow mixed",
       [](Fixture& fx) {
         return std::vector<Vyr_Channel*>{fx.Text("1"), fx.WideText(u"\u65E5\U0001F600"), fx.Text("3")};
       },
       u"1\u65E5\U0001F6003"},
      {"null texts add nothing",
       [](Fixture& fx) {
         Probe* wideNull = AddProbe(fx);
         wideNull->wideText = [] { return nullptr; };
         Probe* narrowNull = AddProbe(fx);
         narrowNull->wide = false;
         narrowNull->narrowText = [] { return nullptr; };
         return std::vector<Vyr_Channel*>{fx.WideText(u"a"), wideNull, narrowNull, fx.WideText(u"b")};
       },
       u"ab"},
      {"the flag chooses the text",
       [](Fixture& fx) {
         Probe* narrow = AddProbe(fx);
         narrow->wide = false;
         narrow->wideText = [] { return u"WIDE"; };
         narrow->narrowText = [] { return "narrow"; };
         return std::vector<Vyr_Channel*>{narrow};
       },
       u"narrow"},
      {"a language lookup gives its narrow text",
       [](Fixture& fx) {
         auto* pack = fx.Make("LanguagePack");
         auto* look = fx.Make<Zel_StringChannel>("LocaleLookup");
         fx.Link(look, 0, pack);
         fx.Link(look, 1, fx.WideText(u"Play"));
         look->SetString("untranslated");
         return std::vector<Vyr_Channel*>{look};
       },
       u"untranslated"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    WideConcat* join = Join(fx, c.inputs(fx));
    EXPECT_EQ(std::u16string(join->GetWString()), c.want) << c.name;
    EXPECT_STREQ(join->GetString(), "") << c.name << ": the narrow text is never the join";
  }
}

TEST(WideConcat, RebuiltAtEveryReadAndRun) {
  Fixture fx;
  Probe* probe = AddProbe(fx);
  auto* tail = fx.WideText(u"-1");
  WideConcat* join = Join(fx, {probe, tail});
  EXPECT_EQ(std::u16string(join->GetWString()), u"probe-1");
  tail->SetWString(u"-2");
  EXPECT_EQ(std::u16string(join->GetWString()), u"probe-2");
  EXPECT_EQ(probe->wideReads, 2);
  fx.Run(join);
  EXPECT_EQ(probe->wideReads, 3);
}

TEST(WideConcat, ReachingItselfStopsAfterOneLevel) {
  Fixture fx;
  auto* join = fx.Make<WideConcat>("WideConcat");
  fx.Link(join, 0, fx.WideText(u"ab"));
  fx.Link(join, 0, join);
  fx.Link(join, 0, fx.WideText(u"c"));
  // The inner read is refused a run and gives what was built so far.
  EXPECT_EQ(std::u16string(join->GetWString()), u"ababc");
  EXPECT_EQ(std::u16string(join->GetWString()), u"ababc");

  // Through another join: A = [x, B, y], B = [A, z].
  auto* a = fx.Make<WideConcat>("WideConcat");
  auto* b = fx.Make<WideConcat>("WideConcat");
  fx.Link(a, 0, fx.WideText(u"x"));
  fx.Link(a, 0, b);
  fx.Link(a, 0, fx.WideText(u"y"));
  fx.Link(b, 0, a);
  fx.Link(b, 0, fx.WideText(u"z"));
  EXPECT_EQ(std::u16string(a->GetWString()), u"xxzy");

  // A reader inside the run is refused a second run and sees the text built so far.
  Fixture fx2;
  Probe* probe = AddProbe(fx2);
  auto* join2 = Join(fx2, {fx2.WideText(u"1"), probe});
  std::u16string seen;
  probe->wideText = [&] {
    seen = join2->GetWString();
    return u"2";
  };
  EXPECT_EQ(std::u16string(join2->GetWString()), u"12");
  EXPECT_EQ(seen, u"1");
  EXPECT_TRUE(fx.Errors().empty());
}

// A chain of joins loaded from a project, each the input of the next, deeper
// than runs may nest: the run that would go deeper is refused with one line,
// and the frame goes on.
TEST(WideConcat, AChainDeeperThanRunsNestStopsWithOneLine) {
  constexpr int kChain = 1500;
  std::string channels = R"({"id": "w0", "type": "Text", "wide": "x", "useWide": true}, )";
  for (int i = 1; i <= kChain; ++i)
    channels += R"({"id": "w)" + std::to_string(i) + R"(", "type": "WideConcat", "links": [["w)" +
                std::to_string(i - 1) + R"("]]}, )";
  const std::string project = R"({"kestrum-project": 1, "channels": [)" + channels +
                              R"({"id": "done", "type": "Value"}, {"id": "finish", "type": "Set", "value": 1, "links": ["done"]}], )"
                              R"("run": ["w1500", "finish"]})";
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(project)));
  fx.ClearLog();
  fx.engine.Frames().RunFrame();
  // The frame's run of w1500 is the first; the thousand-and-first, of w500, is refused.
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{"w500 (WideConcat): CallChannel failed: runs nest more than 1000 deep"});
  EXPECT_EQ(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("done"))->GetFloat(), 1.0f);
  // Within the bound the chain joins as ever.
  fx.ClearLog();
  EXPECT_EQ(std::u16string(static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("w999"))->GetWString()), u"x");
  EXPECT_TRUE(fx.Errors().empty());
}
