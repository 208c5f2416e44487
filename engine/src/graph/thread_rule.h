// The graph lock's rule (docs/architecture.md, "Threads"), checked where the
// rooms change the graph or the types in builds made to find faults (Debug,
// sanitizers); elsewhere the checks cost nothing.
#pragma once

namespace kestrum {

[[noreturn]] void BrokenThreadRule(const char* what, const char* file, int line);

}  // namespace kestrum

#ifdef KESTRUM_CHECKS
#define KESTRUM_EXPECT_GRAPH_LOCK(held, what) \
  ((held) ? void() : ::kestrum::BrokenThreadRule(what, __FILE__, __LINE__))
#else
#define KESTRUM_EXPECT_GRAPH_LOCK(held, what) void()
#endif
