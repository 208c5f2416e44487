/*
 * Emulates the Windows keyboard calls on top of xkbcommon. A Keyboard holds a 256-byte key-state
 * array fed by NoteKeyMessage and a Layout built on first use from XKB_DEFAULT_LAYOUT and
 * XKB_DEFAULT_VARIANT, both guarded by one mutex. KeyboardScope sets the thread's current
 * Keyboard, which GetKeyboardState and ToUnicode read. ToUnicode maps a virtual key to an evdev
 * code through the layout's keyOfVk table, builds an xkb_state from the modifier bits, and runs
 * the keysym through a compose state that persists between calls, so a dead key combines with the
 * next key. MessagesForChar goes the other way, returning the key messages that type a character.
 */
#include "windows/keyboard.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "text/convert.h"

namespace {

// evdev key codes (XKB's are these plus 8).
constexpr xkb_keycode_t kEvdevOffset = 8;
// StateFor presses or toggles these keys to put a fresh xkb_state into the modifier set described
// by a Mods.
constexpr xkb_keycode_t kLeftShift = 42;
constexpr xkb_keycode_t kLeftCtrl = 29;
constexpr xkb_keycode_t kLeftAlt = 56;
constexpr xkb_keycode_t kRightAlt = 100;
constexpr xkb_keycode_t kCapsLock = 58;
constexpr xkb_keycode_t kNumLock = 69;

// The compose table is always read from this one path and locale, whatever the locale of the
// process.
constexpr const char* kComposeFile = "/usr/share/X11/locale/en_US.UTF-8/Compose";
constexpr const char* kComposeLocale = "en_US.UTF-8";

struct FixedKey {
  UINT vk;
  xkb_keycode_t evdev;
};

// Keys whose virtual-key code does not depend on the layout.
constexpr FixedKey kFixedKeys[] = {
    {VK_BACK, 14},     {VK_TAB, 15},      {VK_RETURN, 28},   {VK_SHIFT, 42},    {VK_CONTROL, 29},
    {VK_MENU, 56},     {VK_CAPITAL, 58},  {VK_ESCAPE, 1},    {VK_SPACE, 57},    {0x21, 104},
    {0x22, 109},       {0x23, 107},       {0x24, 102},       {0x25, 105},       {0x26, 103},
    {0x27, 106},       {0x28, 108},       {0x2D, 110},       {0x2E, 111},       {'0', 11},
    {'1', 2},          {'2', 3},          {'3', 4},          {'4', 5},          {'5', 6},
    {'6', 7},          {'7', 8},          {'8', 9},          {'9', 10},         {0x60, 82},
    {0x61, 79},        {0x62, 80},        {0x63, 81},        {0x64, 75},        {0x65, 76},
    {0x66, 77},        {0x67, 71},        {0x68, 72},        {0x69, 73},        {0x6A, 55},
    {0x6B, 78},        {0x6D, 74},        {0x6E, 83},        {0x6F, 98},        {0x70, 59},
    {0x71, 60},        {0x72, 61},        {0x73, 62},        {0x74, 63},        {0x75, 64},
    {0x76, 65},        {0x77, 66},        {0x78, 67},        {0x79, 68},        {0x7A, 87},
    {0x7B, 88},        {VK_NUMLOCK, 69},  {VK_SCROLL, 70},   {VK_LSHIFT, 42},   {VK_RSHIFT, 54},
    {VK_LCONTROL, 29}, {VK_RCONTROL, 97}, {VK_LMENU, 56},    {VK_RMENU, 100},
};

// The keys of the character block and the code the US layout gives each.
constexpr FixedKey kBlockKeys[] = {
    {'Q', 16},          {'W', 17},       {'E', 18},           {'R', 19},           {'T', 20},       {'Y', 21},
    {'U', 22},          {'I', 23},       {'O', 24},           {'P', 25},           {'A', 30},       {'S', 31},
    {'D', 32},          {'F', 33},       {'G', 34},           {'H', 35},           {'J', 36},       {'K', 37},
    {'L', 38},          {'Z', 44},       {'X', 45},           {'C', 46},           {'V', 47},       {'B', 48},
    {'N', 49},          {'M', 50},       {VK_OEM_MINUS, 12},  {VK_OEM_PLUS, 13},   {VK_OEM_4, 26},  {VK_OEM_6, 27},
    {VK_OEM_1, 39},     {VK_OEM_7, 40},  {VK_OEM_3, 41},      {VK_OEM_5, 43},      {VK_OEM_COMMA, 51},
    {VK_OEM_PERIOD, 52}, {VK_OEM_2, 53}, {VK_OEM_102, 86},
};

// Set-1 scan code and extended flag of a key position.
std::pair<DWORD, bool> ScanOf(xkb_keycode_t evdev) {
  // Returns the set-1 scan code for an evdev code. Codes 96 to 111 listed here are extended keys
  // with their own scan codes. Any other code below 0x80 is returned unchanged as the scan code,
  // and the rest give 0 with no extended flag.
  switch (evdev) {
    case 96: return {0x1C, true};
    case 97: return {0x1D, true};
    case 98: return {0x35, true};
    case 100: return {0x38, true};
    case 102: return {0x47, true};
    case 103: return {0x48, true};
    case 104: return {0x49, true};
    case 105: return {0x4B, true};
    case 106: return {0x4D, true};
    case 107: return {0x4F, true};
    case 108: return {0x50, true};
    case 109: return {0x51, true};
    case 110: return {0x52, true};
    case 111: return {0x53, true};
    default: return {evdev < 0x80 ? evdev : 0, false};
  }
}

// The modifier set for one key lookup. ModsOf sets altGr in place of ctrl and alt when Right Alt
// or Ctrl+Alt is held.
struct Mods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool altGr = false;
  bool caps = false;
  bool num = false;
};

// Owns the xkb objects for one layout. A layout whose keymap failed to compile keeps a null keymap
// and a message in error.
struct Layout {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_compose_table* compose = nullptr;
  xkb_compose_state* composeState = nullptr;
  std::string name;
  std::string error;
  std::array<xkb_keycode_t, 256> keyOfVk{};  // evdev code, 0 for none
  // Dead keysyms already fed to composeState whose sequence is still unresolved. They are emitted
  // if a later key cancels the sequence.
  std::vector<xkb_keysym_t> pendingDead;
  // Cache for SpacingForm, keyed by dead keysym. An entry may be an empty string when no spacing
  // form exists.
  std::map<xkb_keysym_t, std::u16string> spacing;
  bool typingBuilt = false;
  // Maps a character to the messages that type it. BuildTyping fills it once, and typingBuilt
  // records that it has run.
  std::map<char32_t, std::vector<windows::KeyMessage>> typing;

  // Each compose state is released before its table, and the keymap before its context.
  ~Layout() {
    xkb_compose_state_unref(composeState);
    xkb_compose_table_unref(compose);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
};

// The Keyboard used by GetKeyboardState and ToUnicode on this thread, set by KeyboardScope. While
// it is null, GetKeyboardState zeroes the array and ToUnicode returns 0.
thread_local windows::Keyboard* t_current = nullptr;

// The xkb log callback. It appends each formatted message to the Layout's error, with each message
// cut to 511 characters by vsnprintf, and adds nothing more once error holds 4096 characters or
// more.
void CollectLog(xkb_context* context, xkb_log_level, const char* format, va_list args) {
  auto* layout = static_cast<Layout*>(xkb_context_get_user_data(context));
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  if (layout != nullptr && layout->error.size() < 4096) layout->error += line;
}

// Fills keyOfVk in three passes. Example: if evdev 16 gives 'a' and evdev 30 gives 'q', VK 'A'
// maps to 16 and VK 'Q' to 30, and the US entries for both keys are then skipped as already
// placed.
void MapVirtualKeys(Layout& l) {
  for (const FixedKey& k : kFixedKeys) l.keyOfVk[k.vk] = k.evdev;
  std::array<bool, 256> taken{};
  std::map<xkb_keycode_t, bool> placed;
  // A letter's code is the key that gives the letter unshifted.
  for (const FixedKey& k : kBlockKeys) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(l.keymap, k.evdev + kEvdevOffset, 0, 0, &syms);
    // Skips any key that does not give exactly one lowercase Latin letter at level 0 of the first
    // layout group. Digits and punctuation are left to the later passes.
    if (n != 1 || syms[0] < XKB_KEY_a || syms[0] > XKB_KEY_z) continue;
    const UINT vk = 'A' + (syms[0] - XKB_KEY_a);
    // When two keys give the same letter, the first one in table order keeps it.
    if (taken[vk]) continue;
    taken[vk] = true;
    l.keyOfVk[vk] = k.evdev;
    placed[k.evdev] = true;
  }
  // The other keys keep the US code when it is free, else take the first free one.
  for (const FixedKey& k : kBlockKeys) {
    // placed[] inserts false for a key not yet seen, so an unplaced key reads as false here.
    if (placed[k.evdev] || taken[k.vk]) continue;
    taken[k.vk] = true;
    l.keyOfVk[k.vk] = k.evdev;
    placed[k.evdev] = true;
  }
  // Each key still unplaced takes the first untaken virtual-key code, in block table order.
  for (const FixedKey& k : kBlockKeys) {
    if (placed[k.evdev]) continue;
    for (const FixedKey& free : kBlockKeys) {
      if (taken[free.vk]) continue;
      taken[free.vk] = true;
      l.keyOfVk[free.vk] = k.evdev;
      break;
    }
  }
}

}  // namespace

// The mutex guards both keys and layout, and every entry point locks it. In keys, bit 0x80 means
// the key is down and bit 0x01 is the toggle state of a lock key.
struct windows::Keyboard::State {
  std::mutex mutex;
  std::array<BYTE, 256> keys{};
  std::unique_ptr<::Layout> layout;
};

namespace {

// Made on first use, so a test or the host can set the layout first.
Layout* CurrentLayout(windows::Keyboard::State& state) {
  // Once built, a layout is reused until Reset, even one whose keymap failed, so a failed layout
  // is not retried.
  if (state.layout) return state.layout.get();
  auto l = std::make_unique<Layout>();
  const char* layout = std::getenv("XKB_DEFAULT_LAYOUT");
  const char* variant = std::getenv("XKB_DEFAULT_VARIANT");
  // name is only a label. Passing null names lets xkbcommon choose its own defaults, which it
  // reads from the same XKB_DEFAULT_* variables.
  l->name = layout != nullptr && *layout != '\0' ? layout : "us";
  if (variant != nullptr && *variant != '\0') l->name += std::string("(") + variant + ")";
  l->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (l->context == nullptr) {
    l->error = "no XKB context";
  } else {
    // The user data is set before the keymap compiles, so CollectLog can write the compile
    // messages into l->error.
    xkb_context_set_user_data(l->context, l.get());
    xkb_context_set_log_fn(l->context, CollectLog);
    l->keymap = xkb_keymap_new_from_names(l->context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (l->keymap == nullptr) {
      if (l->error.empty()) l->error = "no keymap for layout \"" + l->name + "\"";
    } else {
      // A successful compile clears any warnings logged on the way, so error is non-empty only for
      // a layout that failed.
      l->error.clear();
      MapVirtualKeys(*l);
      // Without the compose table a dead key gives nothing.
      if (FILE* f = std::fopen(kComposeFile, "re")) {
        l->compose = xkb_compose_table_new_from_file(l->context, f, kComposeLocale, XKB_COMPOSE_FORMAT_TEXT_V1,
                                                     XKB_COMPOSE_COMPILE_NO_FLAGS);
        std::fclose(f);
      }
      if (l->compose != nullptr) l->composeState = xkb_compose_state_new(l->compose, XKB_COMPOSE_STATE_NO_FLAGS);
    }
  }
  state.layout = std::move(l);
  return state.layout.get();
}

// A key counts as down when bit 0x80 is set, and a lock as on when bit 0x01 is set. Right Alt, or
// Ctrl and Alt together, becomes AltGr and clears ctrl and alt. num is also forced on when vk is
// in the range VK_NUMPAD0 to 0x69 or is 0x6E, so those keys are read with Num Lock on whatever the
// key state says.
Mods ModsOf(const BYTE* keys, UINT vk) {
  auto down = [&](UINT k) { return (keys[k] & 0x80) != 0; };
  Mods m;
  m.shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
  m.ctrl = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
  m.alt = down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
  if (down(VK_RMENU) || (m.ctrl && m.alt)) {
    m.altGr = true;
    m.ctrl = false;
    m.alt = false;
  }
  m.caps = (keys[VK_CAPITAL] & 1) != 0;
  m.num = (keys[VK_NUMLOCK] & 1) != 0 || (vk >= VK_NUMPAD0 && vk <= 0x69) || vk == 0x6E;
  return m;
}

// Builds a new state for each call. Locks are toggled with a press and release, and modifiers are
// held down on their left-side keys, or Right Alt for AltGr. The caller must unref the result.
xkb_state* StateFor(xkb_keymap* keymap, const Mods& m) {
  xkb_state* s = xkb_state_new(keymap);
  if (s == nullptr) return nullptr;
  auto press = [&](xkb_keycode_t evdev) { xkb_state_update_key(s, evdev + kEvdevOffset, XKB_KEY_DOWN); };
  auto lock = [&](xkb_keycode_t evdev) {
    xkb_state_update_key(s, evdev + kEvdevOffset, XKB_KEY_DOWN);
    xkb_state_update_key(s, evdev + kEvdevOffset, XKB_KEY_UP);
  };
  if (m.caps) lock(kCapsLock);
  if (m.num) lock(kNumLock);
  if (m.shift) press(kLeftShift);
  if (m.ctrl) press(kLeftCtrl);
  if (m.alt) press(kLeftAlt);
  if (m.altGr) press(kRightAlt);
  return s;
}

// Code points above 0xFFFF become a surrogate pair, so U+1F600 becomes 0xD83D 0xDE00. Zero and
// values above 0x10FFFF append nothing.
void AppendUtf32(std::u16string& out, char32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else if (c != 0 && c < 0x10000) {
    out += static_cast<char16_t>(c);
  }
}

// Treats the keysym range from dead_grave through dead_greek as dead keys.
bool IsDead(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek; }

// What a dead key gives on its own: its combination with a space.
const std::u16string& SpacingForm(Layout& l, xkb_keysym_t sym) {
  // Runs a private probe state, so the live composeState and its pending keys are untouched.
  // Returning a reference into the std::map is sound because map inserts do not move existing
  // entries.
  auto it = l.spacing.find(sym);
  if (it != l.spacing.end()) return it->second;
  std::u16string text;
  if (l.compose != nullptr) {
    xkb_compose_state* probe = xkb_compose_state_new(l.compose, XKB_COMPOSE_STATE_NO_FLAGS);
    if (probe != nullptr) {
      xkb_compose_state_feed(probe, sym);
      xkb_compose_state_feed(probe, XKB_KEY_space);
      if (xkb_compose_state_get_status(probe) == XKB_COMPOSE_COMPOSED) {
        char utf8[64];
        xkb_compose_state_get_utf8(probe, utf8, sizeof utf8);
        text = text::Utf8ToUtf16(utf8);
      }
      xkb_compose_state_unref(probe);
    }
  }
  return l.spacing.emplace(sym, std::move(text)).first->second;
}

// Copies at most size units and adds a terminator only when there is room. Example: "abc" with
// size 2 writes "ab" unterminated and returns 2. A null buffer or a size of 0 or less returns 0.
int WriteOut(const std::u16string& text, char16_t* buffer, int size) {
  int n = static_cast<int>(text.size());
  if (buffer == nullptr || size <= 0) return 0;
  if (n > size) n = size;
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n) * sizeof(char16_t));
  if (n < size) buffer[n] = 0;
  return n;
}

// The text of one key under mods, through the waiting dead keys; -1 for a dead key.
int Translate(Layout& l, xkb_keycode_t evdev, const Mods& mods, std::u16string* out) {
  // The state is rebuilt from mods on every call, so only the compose state carries anything over
  // from earlier keys.
  xkb_state* s = StateFor(l.keymap, mods);
  if (s == nullptr) return 0;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(s, evdev + kEvdevOffset);
  const char32_t ch = xkb_state_key_get_utf32(s, evdev + kEvdevOffset);
  xkb_state_unref(s);

  // With no compose table, a dead key produces nothing and returns 0.
  if (l.composeState == nullptr) {
    if (IsDead(sym)) return 0;
    AppendUtf32(*out, ch);
    return static_cast<int>(out->size());
  }
  // A modifier keysym is ignored by compose. It returns 0 and leaves the pending dead keys
  // waiting.
  if (xkb_compose_state_feed(l.composeState, sym) == XKB_COMPOSE_FEED_IGNORED) return 0;  // a modifier
  switch (xkb_compose_state_get_status(l.composeState)) {
    // The sequence is unfinished. The dead key's spacing form is reported with -1, as a Windows
    // dead key is.
    case XKB_COMPOSE_COMPOSING:
      l.pendingDead.push_back(sym);
      *out = SpacingForm(l, sym);
      return -1;
    // Uses the composed UTF-8 text if there is any, else the composed keysym. Resetting the state
    // lets the next key start a new sequence.
    case XKB_COMPOSE_COMPOSED: {
      char utf8[256];
      xkb_compose_state_get_utf8(l.composeState, utf8, sizeof utf8);
      if (utf8[0] != '\0') {
        *out = text::Utf8ToUtf16(utf8);
      } else {
        AppendUtf32(*out, xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(l.composeState)));
      }
      xkb_compose_state_reset(l.composeState);
      l.pendingDead.clear();
      return static_cast<int>(out->size());
    }
    case XKB_COMPOSE_CANCELLED:
      // The waiting accents come out as they are, then the key's own text.
      for (xkb_keysym_t d : l.pendingDead) *out += SpacingForm(l, d);
      // A key with no character of its own that is dead, such as a second dead key with no
      // sequence combining the two, adds its own spacing form after those of the waiting keys.
      if (ch != 0)
        AppendUtf32(*out, ch);
      else if (IsDead(sym))
        *out += SpacingForm(l, sym);
      xkb_compose_state_reset(l.composeState);
      l.pendingDead.clear();
      return static_cast<int>(out->size());
    // An ordinary key with no sequence in progress gives its own character.
    case XKB_COMPOSE_NOTHING:
    default:
      AppendUtf32(*out, ch);
      return static_cast<int>(out->size());
  }
}

// The modifier key AppendPress wraps around the key: Shift on the left Shift key, or AltGr sent as
// VK_MENU on the right Alt key.
std::pair<UINT, xkb_keycode_t> Modifier(bool altGr) {
  return altGr ? std::pair<UINT, xkb_keycode_t>{VK_MENU, kRightAlt} : std::pair<UINT, xkb_keycode_t>{VK_SHIFT, kLeftShift};
}

// Packs lParam: a repeat count of 1, the scan code in bits 16 to 23 and the extended flag in bit
// 24, with bits 30 and 31 added for a release. Example: releasing evdev 100 gives scan 0x38,
// extended, so 0xC1380001.
DWORD KeyParam(xkb_keycode_t evdev, bool up) {
  const auto [scan, extended] = ScanOf(evdev);
  DWORD p = 1 | (scan << 16) | (extended ? 1u << 24 : 0u);
  if (up) p |= (1u << 30) | (1u << 31);
  return p;
}

// Presses Shift, then AltGr, then the key down and up, then releases the modifiers in reverse
// order.
void AppendPress(std::vector<windows::KeyMessage>& out, UINT vk, xkb_keycode_t evdev, const Mods& m) {
  std::vector<std::pair<UINT, xkb_keycode_t>> mods;
  if (m.shift) mods.push_back(Modifier(false));
  if (m.altGr) mods.push_back(Modifier(true));
  for (const auto& [mvk, mkey] : mods) out.push_back({WM_KEYDOWN, mvk, KeyParam(mkey, false)});
  out.push_back({WM_KEYDOWN, vk, KeyParam(evdev, false)});
  out.push_back({WM_KEYUP, vk, KeyParam(evdev, true)});
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) out.push_back({WM_KEYUP, it->first, KeyParam(it->second, true)});
}

// Every character a key gives under no modifier, Shift, AltGr or both, then
// what a dead key followed by such a key composes; the first way found wins.
void BuildTyping(Layout& l) {
  // The table is built only once per layout, until Reset drops the layout.
  l.typingBuilt = true;
  struct Press {
    UINT vk;
    xkb_keycode_t evdev;
    Mods mods;
    xkb_keysym_t sym;
    char32_t ch;
  };
  std::vector<Press> presses;
  // Positional fields are shift, ctrl, alt and altGr, so the four combos are: none, Shift, AltGr,
  // and Shift with AltGr.
  const Mods combos[] = {Mods{}, Mods{true}, Mods{false, false, false, true}, Mods{true, false, false, true}};
  for (const Mods& m : combos) {
    xkb_state* s = StateFor(l.keymap, m);
    if (s == nullptr) continue;
    for (UINT vk = 0; vk < 256; ++vk) {
      const xkb_keycode_t evdev = l.keyOfVk[vk];
      // Skips unmapped codes, modifier and lock keys, and VK_NUMPAD0 through 0x6F, so characters
      // come from keys outside that range.
      if (evdev == 0 || vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || (vk >= VK_LSHIFT && vk <= VK_RMENU) ||
          vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL || (vk >= VK_NUMPAD0 && vk <= 0x6F))
        continue;
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(s, evdev + kEvdevOffset);
      const char32_t ch = xkb_state_key_get_utf32(s, evdev + kEvdevOffset);
      // Every press is kept, dead ones included, for the compose pass below.
      presses.push_back({vk, evdev, m, sym, ch});
      // The earliest combo wins, so an unshifted way beats a shifted one and Shift beats AltGr.
      if (ch != 0 && !IsDead(sym) && !l.typing.count(ch)) AppendPress(l.typing[ch], vk, evdev, m);
    }
    xkb_state_unref(s);
  }
  // '\n' is typed with the key that gives '\r' when no key gives '\n' itself.
  if (l.typing.count(U'\r') && !l.typing.count(U'\n')) l.typing[U'\n'] = l.typing[U'\r'];
  if (l.compose == nullptr) return;
  xkb_compose_state* probe = xkb_compose_state_new(l.compose, XKB_COMPOSE_STATE_NO_FLAGS);
  if (probe == nullptr) return;
  // Tries every dead press against every press that gives a character, skipping results already
  // typable directly.
  for (const Press& dead : presses) {
    if (!IsDead(dead.sym)) continue;
    for (const Press& key : presses) {
      if (IsDead(key.sym) || key.ch == 0) continue;
      xkb_compose_state_reset(probe);
      xkb_compose_state_feed(probe, dead.sym);
      xkb_compose_state_feed(probe, key.sym);
      if (xkb_compose_state_get_status(probe) != XKB_COMPOSE_COMPOSED) continue;
      char utf8[64];
      xkb_compose_state_get_utf8(probe, utf8, sizeof utf8);
      const std::u16string u = text::Utf8ToUtf16(utf8);
      char32_t c = 0;
      if (u.size() == 1) c = u[0];
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
      // result longer than one code point is skipped.
      if (u.size() == 2 && u[0] >= 0xD800 && u[0] < 0xDC00) c = 0x10000 + ((u[0] - 0xD800) << 10) + (u[1] - 0xDC00);
      if (c == 0 || l.typing.count(c)) continue;
      // The sequence is the dead key under its own modifiers, then the key under its own
      // modifiers.
      auto& seq = l.typing[c];
      AppendPress(seq, dead.vk, dead.evdev, dead.mods);
      AppendPress(seq, key.vk, key.evdev, key.mods);
    }
  }
  xkb_compose_state_unref(probe);
}

}  // namespace

// Copies the array under the keyboard's lock. With no current keyboard, it zeroes all 256 bytes
// and returns 0.
BOOL GetKeyboardState(BYTE* keyState) {
  if (keyState == nullptr) return 0;
  windows::Keyboard* keyboard = t_current;
  if (keyboard == nullptr) {
    std::memset(keyState, 0, 256);
    return 0;
  }
  windows::Keyboard::State& state = *keyboard->state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  std::memcpy(keyState, state.keys.data(), state.keys.size());
  return 1;
}

// flags is ignored. The compose state belongs to the Keyboard, so each call can advance or finish
// a pending dead-key sequence.
int ToUnicode(UINT virtKey, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int bufferSize, UINT /*flags*/) {
  windows::Keyboard* keyboard = t_current;
  // A set top bit of scanCode marks a key release, which yields nothing.
  if ((scanCode & 0x8000) != 0 || keyState == nullptr || virtKey > 0xFF || keyboard == nullptr) return 0;
  try {
    windows::Keyboard::State& state = *keyboard->state_;
    std::lock_guard<std::mutex> lock(state.mutex);
    Layout* l = CurrentLayout(state);
    if (l->keymap == nullptr) return 0;
    const xkb_keycode_t evdev = l->keyOfVk[virtKey];
    if (evdev == 0) return 0;
    std::u16string text;
    const int r = Translate(*l, evdev, ModsOf(keyState, virtKey), &text);
    const int written = WriteOut(text, buffer, bufferSize);
    // -1 means a dead key is waiting, with its spacing form already written to the buffer.
    return r < 0 ? -1 : written;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

namespace windows {

Keyboard::Keyboard() : state_(std::make_unique<State>()) {}
Keyboard::~Keyboard() = default;

// Mirrors the Windows key state. A message naming a side-specific key also marks the generic key,
// and a generic message marks a side: Shift by scan code 0x36, Ctrl and Alt by the extended flag.
void Keyboard::NoteKeyMessage(UINT message, DWORD wParam, DWORD lParam) {
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
  if (!down && !up) return;
  const UINT vk = wParam & 0xFF;
  const bool extended = (lParam >> 24) & 1;
  const UINT scan = (lParam >> 16) & 0xFF;
  UINT side = 0;
  UINT generic = 0;
  switch (vk) {
    case VK_SHIFT: side = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT; break;
    case VK_CONTROL: side = extended ? VK_RCONTROL : VK_LCONTROL; break;
    case VK_MENU: side = extended ? VK_RMENU : VK_LMENU; break;
    case VK_LSHIFT: case VK_RSHIFT: generic = VK_SHIFT; break;
    case VK_LCONTROL: case VK_RCONTROL: generic = VK_CONTROL; break;
    case VK_LMENU: case VK_RMENU: generic = VK_MENU; break;
    default: break;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& k = state_->keys;
  if (down) {
    // A lock toggles only on a press while its down bit is still clear, so auto-repeated downs do
    // not flip it again.
    if ((vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL) && (k[vk] & 0x80) == 0) k[vk] ^= 1;
    k[vk] |= 0x80;
    if (side) k[side] |= 0x80;
    if (generic) k[generic] |= 0x80;
    return;
  }
  k[vk] &= 0x7F;
  if (side) k[side] &= 0x7F;
  // The generic key is down while either side is.
  const UINT base = generic ? generic : (side ? vk : 0);
  if (base != 0) {
    const UINT left = base == VK_SHIFT ? VK_LSHIFT : base == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    if (((k[left] | k[left + 1]) & 0x80) != 0)
      k[base] |= 0x80;
    else
      k[base] &= 0x7F;
  }
}

void Keyboard::Reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->keys.fill(0);
  // Dropping the layout also drops the compose state, the pending dead keys and the typing table.
  // The next call rebuilds them from the environment.
  state_->layout.reset();
}

// Builds the layout if needed and reports its name. It returns false, with the logged error, when
// no keymap compiled.
bool Keyboard::Layout(std::string* name, std::string* error) {
  try {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ::Layout* l = CurrentLayout(*state_);
    if (name) *name = l->name;
    if (l->keymap == nullptr) {
      if (error) *error = l->error;
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory";
    return false;
  }
}

// Returns a copy of the stored sequence, or an empty one when there is no keymap, the character
// cannot be typed, or memory runs out.
std::vector<KeyMessage> Keyboard::MessagesForChar(char32_t c) {
  try {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ::Layout* l = CurrentLayout(*state_);
    if (l->keymap == nullptr) return {};
    if (!l->typingBuilt) BuildTyping(*l);
    auto it = l->typing.find(c);
    return it == l->typing.end() ? std::vector<KeyMessage>{} : it->second;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Saves the previous keyboard so scopes nest on one thread, and restores it on destruction.
KeyboardScope::KeyboardScope(Keyboard* keyboard) : saved_(t_current) { t_current = keyboard; }
KeyboardScope::~KeyboardScope() { t_current = saved_; }

}  // namespace windows
