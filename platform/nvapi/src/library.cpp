// libknvapi.so: the driver API over the display driver's management library.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nvapi/nvapi.h"

#define KNVAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The management library's calls we use; 0 is success.
using NvmlReturn = int;
struct Nvml {
  void* handle = nullptr;
  NvmlReturn (*init)() = nullptr;
  NvmlReturn (*shutdown)() = nullptr;
  NvmlReturn (*driverVersion)(char*, unsigned) = nullptr;
  NvmlReturn (*deviceCount)(unsigned*) = nullptr;
};

std::mutex g_mutex;
Nvml g_nvml;
bool g_initialized = false;

const char* NvmlPath() {
  const char* configured = std::getenv("KESTRUM_NVML_LIBRARY");
  return (configured != nullptr && *configured != '\0') ? configured : "libnvidia-ml.so.1";
}

void Close(Nvml& n) {
  if (n.handle != nullptr) dlclose(n.handle);
  n = Nvml{};
}

NvAPI_Status Load() {
  Nvml n;
  n.handle = dlopen(NvmlPath(), RTLD_NOW | RTLD_LOCAL);
  if (n.handle == nullptr) return NVAPI_LIBRARY_NOT_FOUND;
  n.init = reinterpret_cast<NvmlReturn (*)()>(dlsym(n.handle, "nvmlInit_v2"));
  n.shutdown = reinterpret_cast<NvmlReturn (*)()>(dlsym(n.handle, "nvmlShutdown"));
  n.driverVersion = reinterpret_cast<NvmlReturn (*)(char*, unsigned)>(dlsym(n.handle, "nvmlSystemGetDriverVersion"));
  n.deviceCount = reinterpret_cast<NvmlReturn (*)(unsigned*)>(dlsym(n.handle, "nvmlDeviceGetCount_v2"));
  if (!n.init || !n.shutdown || !n.driverVersion || !n.deviceCount) {
    Close(n);
    return NVAPI_LIBRARY_NOT_FOUND;
  }
  if (n.init() != 0) {
    Close(n);
    return NVAPI_NVIDIA_DEVICE_NOT_FOUND;
  }
  unsigned count = 0;
  if (n.deviceCount(&count) != 0 || count == 0) {
    n.shutdown();
    Close(n);
    return NVAPI_NVIDIA_DEVICE_NOT_FOUND;
  }
  g_nvml = n;
  g_initialized = true;
  return NVAPI_OK;
}

// The GPUs the driver reports now, at most max; a status other than OK when none.
NvAPI_Status Count(NvU32 max, NvU32* count) {
  unsigned n = 0;
  if (g_nvml.deviceCount(&n) != 0) return NVAPI_ERROR;
  if (n == 0) return NVAPI_NVIDIA_DEVICE_NOT_FOUND;
  *count = n < max ? n : max;
  return NVAPI_OK;
}

// Opaque, distinct and never null: nothing dereferences a GPU handle here.
template <class Handle>
NvAPI_Status Enumerate(Handle* handles, NvU32* count, std::uintptr_t tag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_initialized) return NVAPI_API_NOT_INITIALIZED;
  if (handles == nullptr || count == nullptr) return NVAPI_INVALID_ARGUMENT;
  NvU32 n = 0;
  const NvAPI_Status status = Count(64, &n);
  if (status != NVAPI_OK) return status;
  for (NvU32 i = 0; i < n; ++i) handles[i] = reinterpret_cast<Handle>(tag + 16 * (i + 1));
  *count = n;
  return NVAPI_OK;
}

}  // namespace

KNVAPI_EXPORT NvAPI_Status knvapi_Initialize() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_initialized ? NVAPI_OK : Load();
}

KNVAPI_EXPORT NvAPI_Status knvapi_Unload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_initialized) return NVAPI_API_NOT_INITIALIZED;
  g_nvml.shutdown();
  Close(g_nvml);
  g_initialized = false;
  return NVAPI_OK;
}

KNVAPI_EXPORT NvAPI_Status knvapi_GetDisplayDriverVersion(NvDisplayHandle display, NV_DISPLAY_DRIVER_VERSION* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_initialized) return NVAPI_API_NOT_INITIALIZED;
  if (record == nullptr || display != nullptr) return NVAPI_INVALID_ARGUMENT;
  if (record->version != NV_DISPLAY_DRIVER_VERSION_VER) return NVAPI_INCOMPATIBLE_STRUCT_VERSION;
  char text[96] = {};
  if (g_nvml.driverVersion(text, sizeof text - 1) != 0) return NVAPI_ERROR;
  // "535.104.05": the major number times 100 plus the first two digits of the minor.
  char* end = nullptr;
  const unsigned long major = std::strtoul(text, &end, 10);
  unsigned long minor = 0;
  if (end != nullptr && *end == '.') {
    const char* m = end + 1;
    for (int i = 0; i < 2 && m[i] >= '0' && m[i] <= '9'; ++i) minor = minor * 10 + static_cast<unsigned long>(m[i] - '0');
  }
  const NvU32 version = record->version;
  std::memset(record, 0, sizeof *record);
  record->version = version;
  record->drvVersion = static_cast<NvU32>(major * 100 + minor);
  return NVAPI_OK;
}

KNVAPI_EXPORT NvAPI_Status knvapi_EnumLogicalGPUs(NvLogicalGpuHandle* handles, NvU32* count) {
  return Enumerate(handles, count, 0x4C000000);
}

KNVAPI_EXPORT NvAPI_Status knvapi_EnumPhysicalGPUs(NvPhysicalGpuHandle* handles, NvU32* count) {
  return Enumerate(handles, count, 0x50000000);
}
