// The type registry: the engine's own types and the plug-ins' libraries.
#include "kestrum/engine/type_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "graph/thread_rule.h"
#include "kestrum/host.h"
#include "registry/plugin_index.h"

namespace kestrum {
namespace {
// A value-initialised GUID is the zero GUID, which LoadPluginFile refuses as a type's identity.
bool IsZero(const GUID& g) { return g == GUID{}; }
}  // namespace

TypeRegistry::TypeRegistry(Log& log, std::function<bool()> locked) : log_(log), locked_(std::move(locked)) {}

// locked_ reports whether the caller holds the graph lock, and each public method checks it first.
// The parameter is marked maybe_unused for builds where the macro ignores it.
void TypeRegistry::ExpectLock([[maybe_unused]] const char* what) const {
  KESTRUM_EXPECT_GRAPH_LOCK(locked_(), what);
}

// Libraries are closed newest first, and only after every TypeInfo whose create calls into one of
// them is gone.
TypeRegistry::~TypeRegistry() {
  // Type records live in the libraries' static storage: drop them first.
  types_.clear();
  for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) dlclose(*it);
}

// This skips the GUID and name checks that plug-ins go through. file stays empty, which is how the
// duplicate messages in LoadPluginFile name "the engine".
const TypeInfo* TypeRegistry::RegisterBuiltinType(const ChannelType& type, std::function<Vyr_Channel*()> create) {
  ExpectLock("a type registered");
  auto info = std::make_unique<TypeInfo>();
  info->type = type;
  info->create = std::move(create);
  info->builtin = true;
  types_.push_back(std::move(info));
  return types_.back().get();
}

// Loads every regular file except the index and its temporaries, sorted by path, and returns how
// many loaded. A refused file is logged by LoadPluginFile and does not stop the rest.
std::size_t TypeRegistry::LoadPlugins(const std::filesystem::path& folder) {
  ExpectLock("a plug-in folder loaded");
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename().string().rfind(kPluginIndexName, 0) != 0)
      files.push_back(it->path());
  if (ec) {
    log_.Error("plug-in folder " + folder.string() + " cannot be read: " + ec.message());
    return 0;
  }
  std::sort(files.begin(), files.end());
  std::size_t loaded = 0;
  for (const auto& f : files) loaded += LoadPluginFile(f) ? 1 : 0;
  return loaded;
}

bool TypeRegistry::LoadPluginFile(const std::filesystem::path& file) {
  ExpectLock("a plug-in loaded");
  const std::string name = file.string();
  auto skip = [&](const std::string& why) {
    log_.Error("plug-in " + name + " skipped: " + why);
    return false;
  };
  // RTLD_NOW makes unresolved symbols fail here rather than at a first call. RTLD_LOCAL keeps this
  // library's symbols from serving other plug-ins.
  void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = dlerror();
    return skip(std::string("not a loadable library (") + (err ? err : "unknown error") + ")");
  }
  auto close = [&](const std::string& why) {
    dlclose(lib);
    return skip(why);
  };
  auto getType = reinterpret_cast<GetTypeFn>(dlsym(lib, "GetType"));
  auto initDll = reinterpret_cast<InitDllFn>(dlsym(lib, "InitDLL"));
  if (!getType) return close("no GetType export");
  if (!initDll) return close("no InitDLL export");
  // The interface export is optional: a library without it is accepted, and one with it must state
  // exactly kEngineInterface.
  if (auto stated = reinterpret_cast<EngineInterfaceFn>(dlsym(lib, kEngineInterfaceExport))) {
    const std::uint32_t version = stated();
    if (version != kEngineInterface)
      return close("built for engine interface " + std::to_string(version) + ", this engine has " +
                   std::to_string(kEngineInterface));
  }
  ChannelType* record = nullptr;
  try {
    record = getType();
  } catch (...) {
    return close("GetType threw: " + ThrownReason());
  }
  if (!record) return close("GetType returned null");
  // The record is copied so that the checks and the stored TypeInfo never read the library's
  // memory later.
  const ChannelType type = *record;
  // The terminator is checked inside the fixed array before anything reads the name as a C string.
  if (!memchr(type.typeName, '\0', sizeof type.typeName)) return close("type name is not terminated");
  if (type.typeName[0] == '\0') return close("empty type name");
  if (IsZero(type.typeGuid)) return close("type GUID is zero");
  // The GUID and the name must each be unique across engine and plug-in types, and the first clash
  // refuses the library.
  for (const auto& t : types_) {
    if (t->type.typeGuid == type.typeGuid)
      return close("type GUID " + GuidToString(type.typeGuid) + " already provided by " +
                   (t->file.empty() ? std::string("the engine") : t->file));
    if (std::strcmp(t->type.typeName, type.typeName) == 0)
      return close(std::string("type name \"") + type.typeName + "\" already provided by " +
                   (t->file.empty() ? std::string("the engine") : t->file));
  }
  auto info = std::make_unique<TypeInfo>();
  info->type = type;
  info->file = name;
  info->create = [initDll]() { return initDll(); };
  // The type is pushed last, because callers read types_.back() as the type just loaded.
  types_.push_back(std::move(info));
  libraries_.push_back(lib);
  return true;
}

const TypeInfo* TypeRegistry::FindType(std::string_view nameOrGuid) const {
  ExpectLock("a type looked up");
  GUID g;
  // Text shaped like a GUID is looked up by GUID only, so a type whose name parses as a GUID
  // cannot be found by that name.
  if (ParseGuid(std::string(nameOrGuid), &g)) return FindType(g);
  for (const auto& t : types_)
    if (nameOrGuid == t->type.typeName) return t.get();
  return nullptr;
}

const TypeInfo* TypeRegistry::FindType(const GUID& guid) const {
  ExpectLock("a type looked up");
  for (const auto& t : types_)
    if (t->type.typeGuid == guid) return t.get();
  return nullptr;
}

// The pointers stay valid while the registry lives, because each TypeInfo is held by a unique_ptr
// and does not move when types_ grows.
std::vector<const TypeInfo*> TypeRegistry::Types() const {
  ExpectLock("the types listed");
  std::vector<const TypeInfo*> out;
  for (const auto& t : types_) out.push_back(t.get());
  return out;
}

}  // namespace kestrum
