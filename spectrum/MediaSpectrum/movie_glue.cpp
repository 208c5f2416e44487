/*
 * Loads the movie library with dlopen on first request, resolves its four entry points into a
 * MovieLibrary kept in a file-level global, and returns a pointer to that global from then on.
 * GetMovieLibrary holds g_mutex for the whole load, so concurrent first callers load only once. It
 * returns the cached table once g_loaded is set and otherwise calls Load, which takes its path
 * from LibraryPath. A failed open or a missing symbol is logged through the host and returns null,
 * with g_loaded left false, so the next call tries again.
 */
#include "movie_glue.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "kestrum/host.h"

namespace spectrum {
namespace {

std::mutex g_mutex;
MovieLibrary g_library;
bool g_loaded = false;

// A set, non-empty environment variable wins. Otherwise dladdr on an engine function finds the
// file the engine came from, and the library name is put in that folder:
// "/opt/k/lib/libkestrum.so" gives "/opt/k/lib/" plus kMovieLibraryName. With no dladdr info or no
// slash, the bare name is left to dlopen's own search.
std::string LibraryPath() {
  const char* configured = std::getenv("KESTRUM_MOVIE_LIBRARY");
  if (configured != nullptr && *configured != '\0') return configured;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&kestrum::ClockOf), &info) != 0 && info.dli_fname != nullptr) {
    std::string engine = info.dli_fname;
    const std::size_t slash = engine.rfind('/');
    if (slash != std::string::npos) return engine.substr(0, slash + 1) + kMovieLibraryName;
  }
  return kMovieLibraryName;
}

// Only the first missing name is kept, so the error names the earliest gap in lookup order even
// when several symbols are absent.
template <class Fn>
bool Find(void* handle, const char* name, Fn* out, std::string* missing) {
  *out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (*out == nullptr && missing->empty()) *missing = name;
  return *out != nullptr;
}

const MovieLibrary* Load(EngineInterface* host) {
  const std::string path = LibraryPath();
  // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than at its
  // first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    host->ErrorMessage("QT: failed to load the movie library: " + std::string(why != nullptr ? why : path));
    return nullptr;
  }
  MovieLibrary lib{};
  std::string missing;
  Find(handle, "MovieTimeScale", &lib.timeScale, &missing);
  Find(handle, "MovieDuration", &lib.duration, &missing);
  Find(handle, "MovieCurrentTime", &lib.currentTime, &missing);
  Find(handle, "MovieAudioFrequencyLevels", &lib.frequencyLevels, &missing);
  if (!missing.empty()) {
    // The handle is closed only on failure; on success it stays open, so the stored function
    // pointers remain callable.
    dlclose(handle);
    host->ErrorMessage("QT: failed to load the movie library: " + path + " has no " + missing);
    return nullptr;
  }
  g_library = lib;
  g_loaded = true;
  return &g_library;
}

}  // namespace

const MovieLibrary* GetMovieLibrary(EngineInterface* host) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_loaded) return &g_library;
  // Called from InitMe, which is exported on its own: nothing may leave it.
  try {
    return Load(host);
  } catch (const std::bad_alloc&) {
    host->ErrorMessage("QT: failed to load the movie library: out of memory");
    return nullptr;
  }
}

}  // namespace spectrum
