// songgen OUT.wav [SECONDS]: writes the made-up song (60 seconds unless told).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "songgen.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: songgen OUT.wav [SECONDS]\n");
    // Exit code 2 marks bad usage, and 1 marks a failed write.
    return 2;
  }
  double seconds = 60.0;
  if (argc == 3) {
    char* end = nullptr;
    seconds = std::strtod(argv[2], &end);
    // strtod must consume the whole argument: "12s" leaves end at 's' and an empty argument leaves
    // end at the start, so both are rejected. Range checks are left to WriteSong.
    if (end == argv[2] || *end != '\0') {
      std::fprintf(stderr, "songgen: not a length in seconds: %s\n", argv[2]);
      return 2;
    }
  }
  std::string error;
  if (!songgen::WriteSong(argv[1], seconds, &error)) {
    std::fprintf(stderr, "songgen: cannot write %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
