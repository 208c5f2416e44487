#include "window_title.h"

#include <cstdio>

#include "text/convert.h"

namespace kestrum::host {
namespace {
std::string g_title = "Kestrum";
}

void SetWindowTitle(std::string title) { g_title = std::move(title); }

void OpenHostWindow(Engine& engine) {
  std::string error;
  if (!engine.OpenWindow(text::Utf8ToUtf16(g_title), &error))
    std::fprintf(stderr, "kestrum: the window \"%s\" was not registered: %s\n", g_title.c_str(), error.c_str());
}

}  // namespace kestrum::host
