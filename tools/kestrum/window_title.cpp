/*
 * Registers the engine window under the UTF-16 form of the title, and reports a failure on stderr
 * without stopping.
 */
#include "window_title.h"

#include <cstdio>

#include "text/convert.h"

namespace kestrum::host {

void OpenHostWindow(Engine& engine, const std::string& title) {
  std::string error;
  if (!engine.Messages().OpenWindow(text::Utf8ToUtf16(title), &error))
    std::fprintf(stderr, "kestrum: the window \"%s\" was not registered: %s\n", title.c_str(), error.c_str());
}

}  // namespace kestrum::host
