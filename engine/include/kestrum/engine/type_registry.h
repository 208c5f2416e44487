// The type registry: the channel types an engine can create, the plug-in
// libraries that provide them and the index of a plug-in folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/log.h"

namespace kestrum {

using GetTypeFn = ChannelType* (*)();
using InitDllFn = Vyr_Channel* (*)();

// A channel type the engine can create: a loaded plug-in or one of its own.
struct TypeInfo {
  ChannelType type;
  std::string file;  // the plug-in file; empty for the engine's own types
  std::function<Vyr_Channel*()> create;
  bool builtin = false;
};

// A type record as the engine's own types carry it: the name (bounded copy),
// the two GUIDs (its own GUID as the base unless one is given), the flag word
// 1 and the word after it 0. Any thread.
KESTRUM_API ChannelType MakeChannelType(const char* name, const GUID& guid, const GUID& baseGuid);
KESTRUM_API ChannelType MakeChannelType(const char* name, const GUID& guid);

struct PluginIndex;

// Type records live in the libraries' static storage: the registry drops
// them before it closes the libraries, and outlives every channel.
// Every operation: holding the graph lock; locked says whether the caller
// holds it.
class KESTRUM_API TypeRegistry {
 public:
  TypeRegistry(Log& log, std::function<bool()> locked);
  ~TypeRegistry();
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  std::size_t LoadPlugins(const std::filesystem::path& folder);
  std::size_t UsePluginFolder(const std::filesystem::path& folder);
  const TypeInfo* FindType(std::string_view nameOrGuid) const;
  const TypeInfo* FindType(const GUID& guid) const;
  const TypeInfo* FindOrLoadType(std::string_view nameOrGuid);
  std::vector<const TypeInfo*> Types() const;
  const TypeInfo* RegisterBuiltinType(const ChannelType& type, std::function<Vyr_Channel*()> create);

 private:
  bool LoadPluginFile(const std::filesystem::path& file);
  void ExpectLock(const char* what) const;

  Log& log_;
  std::function<bool()> locked_;
  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::vector<void*> libraries_;
  std::unique_ptr<PluginIndex> pluginIndex_;
};

}  // namespace kestrum
