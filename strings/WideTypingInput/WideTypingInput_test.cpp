// WideTypingInput through the engine: key messages posted to the engine
// window, translated under real XKB layouts.
#include <cmath>

#include "../test_support.h"
#include "WideTypingInput.h"
#include "windows/keyboard.h"

using namespace kestrum;
using namespace kestrum::test;
using namespace strings_test;

namespace {

void UseLayout(const char* layout) {
  // XKB reads this layout when the keyboard is set up, and the variant is unset so that it cannot
  // carry over from the environment.
  setenv("XKB_DEFAULT_LAYOUT", layout, 1);
  unsetenv("XKB_DEFAULT_VARIANT");
}

// One step of a key sequence: a character typed through the layout's keys, or
// a raw key going down or up.
struct Step {
  enum Kind { Char, Down, Up } kind;
  char32_t value;
};
Step C(char32_t c) { return {Step::Char, c}; }
Step Down(UINT vk) { return {Step::Down, vk}; }
Step Up(UINT vk) { return {Step::Up, vk}; }
// This is the same step as Down. Key marks presses whose release the case does not need.
Step Key(UINT vk) { return {Step::Down, vk}; }  // a press whose release does not matter

struct Rig {
  Fixture fx;
  WideTypingInput* typing = fx.Make<WideTypingInput>("WideTypingInput", "typing");
  Rig() { fx.engine.Frames().RunFrame(); }  // OneTimeInitialize: subscribed, wide, empty

  void Post(const Step& s) {
    if (s.kind == Step::Char) {
      // The keyboard gives the messages that type this character on the current layout, such as
      // Shift plus the key, and the assert stops a case whose character has no key.
      const auto msgs = fx.engine.Messages().Keyboard().MessagesForChar(s.value);
      ASSERT_FALSE(msgs.empty()) << "no key for U+" << std::hex << static_cast<unsigned>(s.value);
      for (const auto& m : msgs) fx.engine.PostWindowMessage(m.message, m.wParam, m.lParam);
    } else {
      // An lParam of 1 is a repeat count of 1. 0xC0000001 also sets the previous-state and
      // transition bits that a key-up carries, and the scan code stays 0.
      fx.engine.PostWindowMessage(s.kind == Step::Down ? WM_KEYDOWN : WM_KEYUP, s.value,
                                  s.kind == Step::Up ? 0xC0000001u : 1u);
    }
  }
  // All messages are posted first and then dispatched together, in order.
  void Type(const std::vector<Step>& steps) {
    for (const Step& s : steps) Post(s);
    fx.engine.DispatchMessages();
  }
  std::u16string Text() { return typing->GetWString(); }
};

}  // namespace

TEST(WideTypingInput, TypeRecordLinksAndStart) {
  UseLayout("us");
  Rig rig;
  const TypeInfo* t = rig.fx.engine.FindOrLoadType("WideTypingInput");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "EDC5A99A-BADD-4E36-90BF-D32B2789CCF1");
  EXPECT_EQ(t->type.baseTypeGuid, kStringChannelGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  const auto& links = ChannelGraph::DeclaredLinks(rig.typing);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_STREQ(links[0].displayName, "Active? (0-idle/clear,1-capture)");
  EXPECT_STREQ(links[1].displayName, "Capture RETURN?");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(links[i].acceptedType.typeGuid, kFloatChannelGuid);
    EXPECT_EQ(links[i].linkIndex, i);
  }
  const auto& deps = rig.fx.engine.Graph().RecordOf(rig.typing)->dependencies.entries;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");
  EXPECT_STREQ(rig.typing->GetChannelName(), "WideTypingInput");
  EXPECT_TRUE(rig.typing->GetIfUseWChar());
  EXPECT_EQ(rig.Text(), u"");
}

TEST(WideTypingInput, KeySequencesUnderUsLayout) {
  UseLayout("us");
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::u16string want;
    // NaN here means that link 1 is left without a child.
    float captureReturn = NAN;  // NaN: no child
  };
  const Case cases[] = {
      {"backspace", {C('a'), C('b'), Key(VK_BACK), C('c')}, u"ac"},
      {"backspace on empty", {Key(VK_BACK), Key(VK_BACK), C('x')}, u"x"},
      {"shift levels", {C('H'), C('i'), C('!'), C(' '), C('~')}, u"Hi! ~"},
      {"control held", {C('x'), Down(VK_CONTROL), C('a'), Key(VK_BACK), Up(VK_CONTROL), C('b')}, u"b"},
      {"tab never", {C('a'), Key(VK_TAB), C('b')}, u"ab"},
      {"return without the child", {C('a'), Key(VK_RETURN), C('b')}, u"ab"},
      {"return at 0", {C('a'), Key(VK_RETURN), C('b')}, u"ab", 0.0f},
      {"return at 0.5", {C('a'), Key(VK_RETURN), C('b')}, u"a\rb", 0.5f},
      {"return at 1", {C('a'), Key(VK_RETURN)}, u"a\r", 1.0f},
      {"keys without text", {C('a'), Key(0x70 /*F1*/), Down(VK_SHIFT), Up(VK_SHIFT), Key(0x25 /*left*/), C('b')}, u"ab"},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (!std::isnan(c.captureReturn)) rig.fx.Link(rig.typing, 1, rig.fx.Float(c.captureReturn));
    rig.Type(c.steps);
    EXPECT_EQ(rig.Text(), c.want) << c.name;
  }
}

TEST(WideTypingInput, DeadKeysAndAltGrUnderGermanLayout) {
  UseLayout("de");
  Rig rig;
  const UINT circumflex =
      rig.fx.engine.Messages().Keyboard().MessagesForChar(U'\u00EA').front().wParam;  // the dead key of ê
  rig.Type({C('z'), C('y'), C(U'\u00FC'), C('@'), C(U'\u20AC')});
  EXPECT_EQ(rig.Text(), u"zy\u00FC@\u20AC");
  rig.typing->SetWString(nullptr);
  // A dead key types nothing itself; the next key gives the combination, or
  // two characters, which type nothing.
  rig.Type({Key(circumflex)});
  EXPECT_EQ(rig.Text(), u"");
  rig.Type({Key('E')});
  EXPECT_EQ(rig.Text(), u"\u00EA");
  // Circumflex followed by Q has no combined character, so ToUnicode gives two characters and
  // nothing is typed. The a after it is typed.
  rig.Type({Key(circumflex), Key('Q'), C('a')});
  EXPECT_EQ(rig.Text(), u"\u00EAa");
}

TEST(WideTypingInput, ActiveValueTable) {
  UseLayout("us");
  struct Case {
    const char* name;
    float active;  // NaN with linked false: no child
    bool linked;
    bool captures;
    bool runClears;
  };
  const Case cases[] = {
      {"missing", 0, false, true, false}, {"1", 1.0f, true, true, false},  {"2", 2.0f, true, true, false},
      {"0.5", 0.5f, true, true, true},    {"0", 0.0f, true, false, true},  {"-0", -0.0f, true, false, true},
      {"-1", -1.0f, true, true, true},    {"NaN", NAN, true, true, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.linked) rig.fx.Link(rig.typing, 0, rig.fx.Float(c.active));
    // The text is seeded with "x" so that capture and clearing show against a known text.
    rig.typing->SetWString(u"x");
    rig.Type({C('a')});
    EXPECT_EQ(rig.Text(), c.captures ? u"xa" : u"x") << c.name;
    rig.fx.Run(rig.typing);
    EXPECT_EQ(rig.Text(), c.runClears ? u"" : (c.captures ? u"xa" : u"x")) << c.name;
  }
}

TEST(WideTypingInput, SetWStringReplacesAndTypingContinues) {
  UseLayout("us");
  Rig rig;
  rig.Type({C('q')});
  rig.typing->SetWString(u"xy");
  rig.Type({C('z')});
  EXPECT_EQ(rig.Text(), u"xyz");
  // The pointer refers to this channel's own text, which SetWString copies before it clears
  // anything.
  rig.typing->SetWString(rig.typing->GetWString());  // its own text
  EXPECT_EQ(rig.Text(), u"xyz");
  rig.typing->SetWString(u"");
  EXPECT_EQ(rig.Text(), u"");
  rig.typing->SetWString(u"ab");
  rig.typing->SetWString(nullptr);
  EXPECT_EQ(rig.Text(), u"");

  // Backspace takes one UTF-16 unit: a character beyond the BMP takes two.
  rig.typing->SetWString(u"a\U0001F600");
  rig.Type({Key(VK_BACK)});
  // The emoji is a surrogate pair, so one Backspace leaves its high surrogate.
  EXPECT_EQ(rig.Text(), std::u16string(u"a\xD83D"));
  rig.Type({Key(VK_BACK)});
  EXPECT_EQ(rig.Text(), u"a");

  // Another channel writing it as a "Text" child reaches the override.
  Zel_StringChannel* asText = rig.typing;
  asText->SetWString(u"from a writer");
  rig.Type({C('!')});
  EXPECT_EQ(rig.Text(), u"from a writer!");
}

TEST(WideTypingInput, DestroyedChannelGetsNoMoreMessages) {
  UseLayout("us");
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("WideTypingInput");
  ASSERT_NE(t, nullptr);
  // Made and dropped outside the engine's records: only its own unsubscription
  // keeps the engine from delivering to it afterwards.
  Vyr_Channel* loose = t->create();
  ASSERT_NE(loose, nullptr);
  loose->hostEngine = &fx.engine;
  loose->OneTimeInitialize();
  fx.engine.PostWindowMessage(WM_KEYDOWN, 'A', 1);
  fx.engine.DispatchMessages();
  EXPECT_EQ(std::u16string(static_cast<Zel_StringChannel*>(loose)->GetWString()), u"a");
  delete loose;
  // This message comes after the delete and must not reach the freed channel.
  fx.engine.PostWindowMessage(WM_KEYDOWN, 'B', 1);
  fx.engine.DispatchMessages();

  // And one the engine destroys.
  Rig rig;
  // Destroy goes through the engine, and a key typed afterwards must not produce an error.
  rig.fx.engine.Destroy(rig.typing);
  rig.Type({C('c')});
  EXPECT_TRUE(rig.fx.Errors().empty());
}

TEST(WideTypingInput, EachEngineKeepsItsOwnKeyboard) {
  UseLayout("us");
  Rig one, two;
  // Shift held down in one engine must not reach the other, so "A" in two types a lowercase a
  // while one still types a capital.
  one.Type({Down(VK_SHIFT)});
  two.Type({Key('A'), Up('A')});
  EXPECT_EQ(two.Text(), u"a") << "Shift went down in the other engine";
  one.Type({Key('A')});
  EXPECT_EQ(one.Text(), u"A");
}
