// Loads the API library on first use, and again on each initialisation until
// it is found, as the system's own glue does.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "nvapi/nvapi.h"

namespace {

// Entry points resolved from the loaded library; Get hands it out only with all five present.
struct Library {
  NvAPI_Status (*initialize)() = nullptr;
  NvAPI_Status (*unload)() = nullptr;
  NvAPI_Status (*driverVersion)(NvDisplayHandle, NV_DISPLAY_DRIVER_VERSION*) = nullptr;
  NvAPI_Status (*logical)(NvLogicalGpuHandle*, NvU32*) = nullptr;
  NvAPI_Status (*physical)(NvPhysicalGpuHandle*, NvU32*) = nullptr;
};

// g_mutex guards g_library and g_loaded; once g_loaded is set nothing in this file reloads or
// closes the library, so the pointer Get returns stays valid.
std::mutex g_mutex;
Library g_library;
bool g_loaded = false;

// A non-empty KESTRUM_NVAPI_LIBRARY is tried alone, with no fallback when it fails to open;
// otherwise, for this code in d/x.so, d/../lib/libknvapi.so then d/libknvapi.so, and last the
// dynamic loader's own search by bare name.
void* OpenLibrary() {
  const char* configured = std::getenv("KESTRUM_NVAPI_LIBRARY");
  if (configured != nullptr && *configured != '\0') return dlopen(configured, RTLD_NOW | RTLD_LOCAL);
  // Beside the engine's libraries: lib/ next to the plug-in folder, or the caller's own folder.
  Dl_info info{};
  // dladdr on a function of this file names the shared object this code was loaded from.
  if (dladdr(reinterpret_cast<void*>(&OpenLibrary), &info) != 0 && info.dli_fname != nullptr) {
    std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
      const std::string folder = self.substr(0, slash + 1);
      for (const std::string& candidate : {folder + "../lib/" + kNvapiLibraryName, folder + kNvapiLibraryName})
        if (void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
  }
  return dlopen(kNvapiLibraryName, RTLD_NOW | RTLD_LOCAL);
}

// Fn is deduced as the field's function pointer type; a missing symbol leaves the field null.
template <class Fn>
void Resolve(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(handle, name));
}

// The library, or null when it cannot be loaded (tried again next time).
const Library* Get() {
  // The lock makes concurrent first calls load once; a failed load returns null with g_loaded
  // still false, so the next call tries again.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_loaded) return &g_library;
  // Building the candidate paths allocates strings, which can throw; any exception counts as not
  // loaded.
  try {
    void* handle = OpenLibrary();
    if (handle == nullptr) return nullptr;
    Library lib;
    Resolve(handle, "knvapi_Initialize", &lib.initialize);
    Resolve(handle, "knvapi_Unload", &lib.unload);
    Resolve(handle, "knvapi_GetDisplayDriverVersion", &lib.driverVersion);
    Resolve(handle, "knvapi_EnumLogicalGPUs", &lib.logical);
    Resolve(handle, "knvapi_EnumPhysicalGPUs", &lib.physical);
    // All five or none: a library lacking any symbol is closed and reported as not found.
    if (!lib.initialize || !lib.unload || !lib.driverVersion || !lib.logical || !lib.physical) {
      dlclose(handle);
      return nullptr;
    }
    g_library = lib;
    g_loaded = true;
    return &g_library;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Without the library, initialising reports it not found, while every other call reports the API
// not initialised.
NvAPI_Status NvAPI_Initialize() {
  const Library* lib = Get();
  return lib ? lib->initialize() : NVAPI_LIBRARY_NOT_FOUND;
}

NvAPI_Status NvAPI_Unload() {
  const Library* lib = Get();
  return lib ? lib->unload() : NVAPI_API_NOT_INITIALIZED;
}

NvAPI_Status NvAPI_GetDisplayDriverVersion(NvDisplayHandle display, NV_DISPLAY_DRIVER_VERSION* version) {
  const Library* lib = Get();
  return lib ? lib->driverVersion(display, version) : NVAPI_API_NOT_INITIALIZED;
}

NvAPI_Status NvAPI_EnumLogicalGPUs(NvLogicalGpuHandle handles[NVAPI_MAX_LOGICAL_GPUS], NvU32* count) {
  const Library* lib = Get();
  return lib ? lib->logical(handles, count) : NVAPI_API_NOT_INITIALIZED;
}

NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count) {
  const Library* lib = Get();
  return lib ? lib->physical(handles, count) : NVAPI_API_NOT_INITIALIZED;
}
