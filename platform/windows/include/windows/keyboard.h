// user32's keyboard state and key translation. Virtual-key codes are
// translated through an XKB keymap of the layout the environment names
// (XKB_DEFAULT_LAYOUT, "us" when unset); dead keys combine through the
// compose table of the en_US.UTF-8 locale, whatever the user's locale.
//
// Virtual-key codes: letters are the key that gives the letter in the layout,
// digits the top row, the other keys where the US layout has them. Scan codes
// are the set-1 codes of the key's position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "windows/win_types.h"

using LPWSTR = char16_t*;

constexpr UINT WM_KEYDOWN = 0x100;
constexpr UINT WM_KEYUP = 0x101;
constexpr UINT WM_SYSKEYDOWN = 0x104;
constexpr UINT WM_SYSKEYUP = 0x105;

constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;
constexpr UINT VK_OEM_1 = 0xBA;
constexpr UINT VK_OEM_PLUS = 0xBB;
constexpr UINT VK_OEM_COMMA = 0xBC;
constexpr UINT VK_OEM_MINUS = 0xBD;
constexpr UINT VK_OEM_PERIOD = 0xBE;
constexpr UINT VK_OEM_2 = 0xBF;
constexpr UINT VK_OEM_3 = 0xC0;
constexpr UINT VK_OEM_4 = 0xDB;
constexpr UINT VK_OEM_5 = 0xDC;
constexpr UINT VK_OEM_6 = 0xDD;
constexpr UINT VK_OEM_7 = 0xDE;
constexpr UINT VK_OEM_102 = 0xE2;

// The 256 key bytes of the thread's current keyboard as the key messages seen
// so far left them: bit 7 set while a key is down, bit 0 the toggle of Caps
// Lock, Num Lock and Scroll Lock. Without a current keyboard, all zero and FALSE.
KWINDOWS_API BOOL GetKeyboardState(BYTE* keyState);

// The text of a key press under the keyboard state and the layout of the
// thread's current keyboard: the count of UTF-16 units written (1, or 2 or
// more for a pair or a dead key that did not combine), 0 for a key without
// text or without a current keyboard, -1 for a dead key (its spacing form is
// written and it waits for the next key). A scan code with bit 15 set (a
// release) gives 0. Control with Alt, or the right Alt alone, is AltGr.
KWINDOWS_API int ToUnicode(UINT virtKey, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int bufferSize,
                          UINT flags);

namespace windows {

struct KeyMessage {
  UINT message;
  DWORD wParam;
  DWORD lParam;
};

// The keyboard of one engine: the keys its window's messages left down, its
// layout and the dead keys waiting. Safe to call from any thread.
class KWINDOWS_API Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Keeps the key state: the engine calls it for every window message it
  // delivers, before the channels see it. lParam's bit 24 marks the right-hand
  // Control and Alt; scan code 0x36 the right Shift.
  void NoteKeyMessage(UINT message, DWORD wParam, DWORD lParam);

  // All keys up, no dead key waiting, and the layout read again from the environment.
  void Reset();

  // The layout in use ("us" when the environment names none); false with the
  // reason when no keymap could be made. The layout is read on first use.
  bool Layout(std::string* name, std::string* error);

  // The key-down and key-up messages that type one character under the layout
  // (modifiers, or a dead key then a key, included); empty when no key gives it.
  std::vector<KeyMessage> MessagesForChar(char32_t c);

  struct State;

 private:
  friend BOOL ::GetKeyboardState(BYTE* keyState);
  friend int ::ToUnicode(UINT virtKey, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int bufferSize,
                         UINT flags);
  std::unique_ptr<State> state_;
};

// Makes keyboard (null: none) the current keyboard of this thread, the one
// GetKeyboardState and ToUnicode read, until the scope ends.
class KWINDOWS_API KeyboardScope {
 public:
  explicit KeyboardScope(Keyboard* keyboard);
  ~KeyboardScope();
  KeyboardScope(const KeyboardScope&) = delete;
  KeyboardScope& operator=(const KeyboardScope&) = delete;

 private:
  Keyboard* saved_;
};

}  // namespace windows
