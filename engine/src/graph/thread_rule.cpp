/*
 * Prints a broken graph-lock rule to standard error with its source file and line, then aborts the
 * process.
 */
#include "graph/thread_rule.h"

#include <cstdio>
#include <cstdlib>

namespace kestrum {

void BrokenThreadRule(const char* what, const char* file, int line) {
  std::fprintf(stderr, "kestrum: %s without the graph lock (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace kestrum
