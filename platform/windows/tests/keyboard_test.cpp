// Key translation under real XKB layouts, the keyboard state kept from key
// messages, and the key messages that type a character.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "windows/keyboard.h"

namespace {

// What one ToUnicode call gave: its return code, and the characters Press sized from it.
struct Result {
  int rc;
  std::u16string text;
};

// Translations read the keyboard current on the thread: the fixture's.
class Keyboard : public ::testing::Test {
 protected:
  // The XKB variables are process-wide. The variant is cleared so that one left in the environment
  // cannot combine with the new layout. kb.Reset() comes after both, and the Layout checks that
  // follow expect the new name.
  void UseLayout(const char* layout) {
    setenv("XKB_DEFAULT_LAYOUT", layout, 1);
    unsetenv("XKB_DEFAULT_VARIANT");
    kb.Reset();
  }

  // Each call builds a fresh key array with only the held keys down (0x80), so a dead key's wait
  // must live in the keyboard between calls, not in the array.
  static Result Press(UINT vk, std::initializer_list<UINT> held = {}) {
    BYTE keys[256] = {};
    for (UINT h : held) keys[h] = 0x80;
    char16_t buf[10] = {};
    const int rc = ToUnicode(vk, 0, keys, buf, 10, 0);
    // A positive rc counts the characters. -1 marks a dead key whose character sits in buf without
    // a count, so its length is read up to the zero the cleared buffer leaves. Zero gives empty
    // text.
    return {rc, std::u16string(buf, rc > 0 ? static_cast<std::size_t>(rc) : (rc < 0 ? std::char_traits<char16_t>::length(buf) : 0))};
  }

  // Types through the messages the layer gives for each character, as the
  // engine would deliver them, translating every key-down.
  std::u16string TypeThrough(const std::u32string& chars) {
    std::u16string out;
    for (char32_t c : chars) {
      const auto msgs = kb.MessagesForChar(c);
      EXPECT_FALSE(msgs.empty()) << "no key for U+" << std::hex << static_cast<unsigned>(c);
      for (const auto& m : msgs) {
        // Noting each message first means a Shift or AltGr pressed earlier in the sequence is down
        // in the state ToUnicode reads next.
        kb.NoteKeyMessage(m.message, m.wParam, m.lParam);
        // Key-ups and other messages type nothing, so only key-downs are translated.
        if (m.message != WM_KEYDOWN) continue;
        BYTE keys[256];
        GetKeyboardState(keys);
        char16_t buf[10];
        const int rc = ToUnicode(m.wParam, (m.lParam >> 16) & 0xFF, keys, buf, 10, 0);
        if (rc > 0) out.append(buf, static_cast<std::size_t>(rc));
      }
    }
    return out;
  }

  // kb is declared before scope, so it is built first and outlives the scope that makes it
  // current.
  windows::Keyboard kb;
  windows::KeyboardScope scope{&kb};
};

}  // namespace

TEST_F(Keyboard, UsLayoutTranslatesLevelsAndControlKeys) {
  UseLayout("us");
  std::string name, error;
  ASSERT_TRUE(kb.Layout(&name, &error)) << error;
  EXPECT_EQ(name, "us");
  struct Case {
    UINT vk;
    std::initializer_list<UINT> held;
    int rc;
    std::u16string text;
  };
  // Control with A gives code 1; F1, a lone Shift and key code 0xFF each give rc 0 and no text.
  const Case cases[] = {
      {'A', {}, 1, u"a"},
      {'A', {VK_SHIFT}, 1, u"A"},
      {'A', {VK_RSHIFT}, 1, u"A"},
      {'1', {VK_SHIFT}, 1, u"!"},
      {VK_OEM_2, {}, 1, u"/"},
      {VK_RETURN, {}, 1, u"\r"},
      {VK_TAB, {}, 1, u"\t"},
      {VK_BACK, {}, 1, u"\b"},
      {VK_SPACE, {}, 1, u" "},
      {'A', {VK_CONTROL}, 1, u"\x01"},
      {0x70 /*F1*/, {}, 0, u""},
      {VK_SHIFT, {VK_SHIFT}, 0, u""},
      {0xFF, {}, 0, u""},
  };
  for (const Case& c : cases) {
    const Result r = Press(c.vk, c.held);
    EXPECT_EQ(r.rc, c.rc) << "vk " << c.vk;
    EXPECT_EQ(r.text, c.text) << "vk " << c.vk;
  }
  BYTE keys[256] = {};
  // Only the toggle bit is set: Caps Lock is on but not held, so Q comes out capital.
  keys[VK_CAPITAL] = 1;  // toggled on
  char16_t buf[10];
  EXPECT_EQ(ToUnicode('Q', 0, keys, buf, 10, 0), 1);
  EXPECT_EQ(buf[0], u'Q');
  // The high bit of the scan-code argument marks a release.
  EXPECT_EQ(ToUnicode('Q', 0x8000, keys, buf, 10, 0), 0) << "a release types nothing";
}

TEST_F(Keyboard, GermanLayoutLettersAltGrAndDeadKeys) {
  UseLayout("de");
  std::string name, error;
  ASSERT_TRUE(kb.Layout(&name, &error)) << error;
  // Letters follow the layout: the Z code is the key that gives z.
  EXPECT_EQ(Press('Z').text, u"z");
  EXPECT_EQ(Press('Y').text, u"y");
  EXPECT_EQ(Press('Q', {VK_RMENU}).text, u"@");
  EXPECT_EQ(Press('E', {VK_CONTROL, VK_MENU}).text, u"\u20AC") << "Control with Alt is AltGr";

  // The circumflex key is dead: it waits, then combines, passes a space, or comes out before a stranger.
  const UINT circumflex = VK_OEM_3;
  // rc -1 with '^' in the buffer marks the wait. A Shift press returns 0 and keeps it. E then
  // gives the combined e with rc 1, Space gives '^' with rc 1, and Q gives both characters with rc
  // 2.
  Result r = Press(circumflex);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.text, u"^");
  EXPECT_EQ(Press(VK_SHIFT, {VK_SHIFT}).rc, 0) << "a modifier does not end the wait";
  r = Press('E');
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, u"\u00EA");

  EXPECT_EQ(Press(circumflex).rc, -1);
  r = Press(VK_SPACE);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, u"^");

  EXPECT_EQ(Press(circumflex).rc, -1);
  r = Press('Q');
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.text, u"^q");

  EXPECT_EQ(Press('A').text, u"a") << "nothing waits after a combination";
}

TEST_F(Keyboard, StateFollowsKeyMessages) {
  UseLayout("us");
  BYTE keys[256];
  auto state = [&](UINT vk) {
    GetKeyboardState(keys);
    return keys[vk];
  };
  // Bits 16 to 23 of lParam carry the scan code; 0x36 is the right Shift and 0x2A the left, so
  // VK_SHIFT stays down until both are released.
  kb.NoteKeyMessage(WM_KEYDOWN, VK_SHIFT, 0x36u << 16);  // the right Shift
  EXPECT_EQ(state(VK_SHIFT) & 0x80, 0x80);
  EXPECT_EQ(state(VK_RSHIFT) & 0x80, 0x80);
  EXPECT_EQ(state(VK_LSHIFT) & 0x80, 0);
  kb.NoteKeyMessage(WM_KEYDOWN, VK_SHIFT, 0x2Au << 16);
  // 0xC0000001 sets the transition and previous-state bits with a repeat count of 1, the usual
  // key-up lParam.
  kb.NoteKeyMessage(WM_KEYUP, VK_SHIFT, (0x36u << 16) | 0xC0000001u);
  EXPECT_EQ(state(VK_SHIFT) & 0x80, 0x80) << "the left Shift is still down";
  kb.NoteKeyMessage(WM_KEYUP, VK_SHIFT, (0x2Au << 16) | 0xC0000001u);
  EXPECT_EQ(state(VK_SHIFT), 0);

  // Bit 24 is the extended-key flag, which makes VK_MENU the right Alt; a WM_SYSKEYUP releases it
  // as a WM_KEYUP would.
  kb.NoteKeyMessage(WM_KEYDOWN, VK_MENU, (0x38u << 16) | (1u << 24));
  EXPECT_EQ(state(VK_RMENU) & 0x80, 0x80);
  kb.NoteKeyMessage(WM_SYSKEYUP, VK_MENU, (0x38u << 16) | (1u << 24));
  EXPECT_EQ(state(VK_MENU), 0);
  EXPECT_EQ(state(VK_RMENU), 0);

  // Caps Lock toggles on each press, not on a repeat while held.
  kb.NoteKeyMessage(WM_KEYDOWN, VK_CAPITAL, 0);
  kb.NoteKeyMessage(WM_KEYDOWN, VK_CAPITAL, 0);
  // 0x81 is down plus toggled; the second down with no up between is a repeat and does not toggle
  // back.
  EXPECT_EQ(state(VK_CAPITAL), 0x81);
  kb.NoteKeyMessage(WM_KEYUP, VK_CAPITAL, 0);
  EXPECT_EQ(state(VK_CAPITAL), 0x01);
  kb.NoteKeyMessage(WM_KEYDOWN, VK_CAPITAL, 0);
  kb.NoteKeyMessage(WM_KEYUP, VK_CAPITAL, 0);
  EXPECT_EQ(state(VK_CAPITAL), 0);

  kb.NoteKeyMessage(0x200 /*mouse move*/, VK_SHIFT, 0);
  EXPECT_EQ(state(VK_SHIFT), 0);
  EXPECT_FALSE(GetKeyboardState(nullptr));
}

TEST_F(Keyboard, MessagesForACharacterTypeIt) {
  struct Case {
    const char* layout;
    std::u32string chars;
  };
  const Case cases[] = {
      {"us", U"Hello, World! 1+1=2 ~`|\\\"'"},
      {"de", U"zY\u00E4\u00D6\u00DF@\u20AC{}\u00EA\u00E9\u00E8^\u00B5|<>"},
      {"fr", U"azerty AZERTY 123 \u00E9\u00E7\u00E0\u00F9\u00EA\u00EB"},
  };
  for (const Case& c : cases) {
    UseLayout(c.layout);
    std::u16string want;
    // Every listed character lies below U+10000, so one UTF-16 unit per character is the expected
    // text.
    for (char32_t ch : c.chars) want += static_cast<char16_t>(ch);
    EXPECT_EQ(TypeThrough(c.chars), want) << c.layout;
    BYTE keys[256];
    GetKeyboardState(keys);
    // The messages for each character include their key-ups, so no key, modifiers included, may be
    // left down.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(keys[i] & 0x80, 0) << c.layout << ": key " << i << " left down";
  }
  UseLayout("us");
  EXPECT_TRUE(kb.MessagesForChar(U'\u00E9').empty()) << "no key gives it under us";
  EXPECT_FALSE(kb.MessagesForChar(U'\n').empty()) << "a new line is Return";
}

TEST_F(Keyboard, UnknownLayoutTypesNothing) {
  UseLayout("no-such-layout");
  std::string name, error;
  // An unknown layout still reports its name, gives an error text and empties every translation
  // and character lookup; us is set again at the end because the variable outlives the test.
  EXPECT_FALSE(kb.Layout(&name, &error));
  EXPECT_EQ(name, "no-such-layout");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Press('A').rc, 0);
  EXPECT_TRUE(kb.MessagesForChar(U'a').empty());
  UseLayout("us");
}

TEST_F(Keyboard, EachKeyboardKeepsItsOwnStateAndNoneReadsAsNoKeys) {
  UseLayout("us");
  windows::Keyboard other;
  kb.NoteKeyMessage(WM_KEYDOWN, VK_SHIFT, 0x2Au << 16);
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80);
  {
    windows::KeyboardScope inner(&other);
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_EQ(keys[VK_SHIFT], 0) << "a key down on one keyboard is not down on another";
    EXPECT_EQ(Press('A').text, u"a");
  }
  {
    // With no keyboard current, GetKeyboardState fails and clears the array; Shift is set first to
    // show the clearing.
    windows::KeyboardScope none(nullptr);
    keys[VK_SHIFT] = 0x80;
    EXPECT_FALSE(GetKeyboardState(keys));
    EXPECT_EQ(keys[VK_SHIFT], 0);
    EXPECT_EQ(Press('A').rc, 0) << "no keyboard, no text";
  }
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80) << "the scope gives the outer keyboard back";
}
