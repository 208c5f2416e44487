/*
 * Gives the engine its own pseudo-random sequence, shared across threads, and converts GUIDs to
 * and from the 36-character hyphenated text, which parsing also accepts inside braces.
 */
#include "kestrum/crt.h"

#include <atomic>
#include <cstdio>

#include "kestrum/win_types.h"

namespace kestrum {
namespace {
std::atomic<std::uint32_t> g_randState{1};
}

int rand() {
  // The compare-exchange loop retries from the fresh state when another thread advanced it, so
  // each call takes one distinct step.
  std::uint32_t state = g_randState.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = state * 214013u + 2531011u;
  } while (!g_randState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  // Keeps bits 16 to 30 of the new state, so the result lies in 0..32767.
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void srand(unsigned int seed) { g_randState.store(seed, std::memory_order_relaxed); }

std::string GuidToString(const GUID& g) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool ParseGuid(const std::string& text, GUID* out) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Hyphens must sit at 8, 13, 18 and 23 and every other character must be a hex digit; only
    // then is the text handed to MakeGuid.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  *out = MakeGuid(s.c_str());
  return true;
}

}  // namespace kestrum
