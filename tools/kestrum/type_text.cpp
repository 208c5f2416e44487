/*
 * Types UTF-8 text through a frame hook: the text becomes code points once, and each hook call
 * skips characters no key gives, posts the keys for the next character that has them, dispatches
 * them and stops. The shared pointers keep the characters and the position alive and shared across
 * calls.
 */
#include "type_text.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "text/convert.h"
#include "windows/keyboard.h"

namespace kestrum_host {

namespace {

std::u32string CodePoints(const std::u16string& w) {
  std::u32string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. A lone surrogate is kept as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    out += c;
  }
  return out;
}

}  // namespace

bool TypeText(kestrum::Engine& engine, const std::string& utf8, std::string* error) {
  std::string layout, why;
  if (!engine.Messages().Keyboard().Layout(&layout, &why)) {
    *error = "--type: no keyboard layout \"" + layout + "\": " + why;
    return false;
  }
  auto chars = std::make_shared<std::u32string>(CodePoints(text::Utf8ToUtf16(utf8)));
  auto next = std::make_shared<std::size_t>(0);
  engine.Frames().AddFrameHook([&engine, chars, next, layout] {
    while (*next < chars->size()) {
      const char32_t c = (*chars)[(*next)++];
      const std::vector<windows::KeyMessage> keys = engine.Messages().Keyboard().MessagesForChar(c);
      if (keys.empty()) {
        char line[96];
        std::snprintf(line, sizeof line, "--type: no key types U+%04X under the layout \"", static_cast<unsigned>(c));
        engine.GetLog().Error(line + layout + "\"; skipped");
        continue;
      }
      for (const windows::KeyMessage& k : keys) engine.PostWindowMessage(k.message, k.wParam, k.lParam);
      engine.DispatchMessages();
      return;
    }
  });
  return true;
}

}  // namespace kestrum_host
