/*
 * Holds the process-wide lists of built-in channel types and engine service installers, which
 * registrar objects fill at static start-up. FindBuiltin returns the first type whose GUID
 * matches.
 */
#include "builtin_types.h"

#include <cstring>

namespace kestrum {
namespace {
// A function-local static exists before its first use, so registrars in any file can push to it
// during static initialisation.
std::vector<BuiltinType>& TypeList() {
  static std::vector<BuiltinType> list;
  return list;
}
std::vector<std::function<void(Engine&)>>& ServiceList() {
  static std::vector<std::function<void(Engine&)>> list;
  return list;
}
}  // namespace

ChannelType MakeChannelType(const char* name, const GUID& guid) { return MakeChannelType(name, guid, guid); }

ChannelType MakeChannelType(const char* name, const GUID& guid, const GUID& baseGuid) {
  ChannelType t;
  // Copies at most the buffer size minus two characters, so the zeros left by ChannelType's
  // constructor keep the name terminated.
  std::strncpy(t.typeName, name, sizeof t.typeName - 2);
  t.typeGuid = guid;
  t.baseTypeGuid = baseGuid;
  t.flags = 1;
  t.reserved = 0;
  return t;
}

BuiltinRegistrar::BuiltinRegistrar(BuiltinType type) { TypeList().push_back(std::move(type)); }
ServiceRegistrar::ServiceRegistrar(std::function<void(Engine&)> install) { ServiceList().push_back(std::move(install)); }

const std::vector<BuiltinType>& BuiltinTypes() { return TypeList(); }
const std::vector<std::function<void(Engine&)>>& Services() { return ServiceList(); }

const BuiltinType* FindBuiltin(const GUID& type) {
  for (const BuiltinType& b : TypeList())
    if (b.type.typeGuid == type) return &b;
  return nullptr;
}

}  // namespace kestrum
