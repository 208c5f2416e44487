// A stand-in for the display driver's management library, answering from a
// script that the test sets.
#include <cstring>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_initStatus = 0;
int g_countStatus = 0;
unsigned g_count = 1;
char g_version[64] = "535.104.05";
int g_initCalls = 0;
bool g_open = false;
}  // namespace

STANDIN_EXPORT void nvml_standin_script(int initStatus, const char* version, unsigned count, int countStatus) {
  g_initStatus = initStatus;
  std::strncpy(g_version, version, sizeof g_version - 1);
  g_count = count;
  g_countStatus = countStatus;
}

STANDIN_EXPORT int nvml_standin_init_calls() { return g_initCalls; }
STANDIN_EXPORT bool nvml_standin_open() { return g_open; }

STANDIN_EXPORT int nvmlInit_v2() {
  ++g_initCalls;
  g_open = g_initStatus == 0;
  return g_initStatus;
}

STANDIN_EXPORT int nvmlShutdown() {
  g_open = false;
  return 0;
}

STANDIN_EXPORT int nvmlSystemGetDriverVersion(char* version, unsigned length) {
  if (!g_open) return 1;
  if (std::strlen(g_version) + 1 > length) return 7;  // too small
  std::strcpy(version, g_version);
  return 0;
}

STANDIN_EXPORT int nvmlDeviceGetCount_v2(unsigned* count) {
  if (!g_open) return 1;
  if (g_countStatus != 0) return g_countStatus;
  *count = g_count;
  return 0;
}
