// Seconds per call of f, over enough calls to be steady (at least 0.2 s, or
// maxReps calls).
#pragma once

#include <chrono>

template <class F>
double SecondsPer(F&& f, int maxReps = 10000) {
  f();
  int reps = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    f();
    ++reps;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < 0.2 && reps < maxReps);
  return elapsed / reps;
}
