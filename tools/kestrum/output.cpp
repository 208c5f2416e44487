#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kestrum::host {
namespace {
int g_outputError = 0;

void Failed() {
  if (g_outputError == 0) g_outputError = errno != 0 ? errno : EIO;
}
}  // namespace

void HoldStandardStreams() {
  // Read-only: a write to it fails as one to a closed stream does. Each open
  // takes the lowest free number, the one just found missing.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
}

void Out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  errno = 0;
  if (std::vprintf(format, args) < 0) Failed();
  va_end(args);
}

bool FinishOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Failed();
  if (g_outputError == 0) return true;
  std::fprintf(stderr, "kestrum: standard output: %s\n", std::strerror(g_outputError));
  return false;
}

}  // namespace kestrum::host
