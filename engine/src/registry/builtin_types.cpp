#include "registry/builtin_types.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace kestrum {
namespace {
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
  std::strncpy(t.typeName, name, sizeof t.typeName - 2);
  t.typeGuid = guid;
  t.baseTypeGuid = baseGuid;
  t.flags = 1;
  t.reserved = 0;
  return t;
}

BuiltinRegistrar::BuiltinRegistrar(BuiltinType type) { TypeList().push_back(std::move(type)); }
ServiceRegistrar::ServiceRegistrar(std::function<void(Engine&)> install) { ServiceList().push_back(std::move(install)); }

// The engine's own types in the order they are registered, and so listed:
// set here, not by the order in which the linker happens to run the
// registrars of their sources. A type missing here comes after these.
constexpr std::string_view kListOrder[] = {
    "BASS", "Bass_Stream",                                  // the sound channel
    "Value", "Curve", "Text", "Value Vector", "Matrix",     // the value channels
    "Clock", "Set",                                         // the hand-written projects' helpers
    "LanguagePack", "QuickTime_Core", "CustomTexture",      // the outside channels
};

const std::vector<BuiltinType>& BuiltinTypes() {
  static const std::vector<BuiltinType> listed = [] {
    std::vector<BuiltinType> types = TypeList();
    const auto rank = [](const BuiltinType& b) {
      return std::find(std::begin(kListOrder), std::end(kListOrder), std::string_view(b.type.typeName)) -
             std::begin(kListOrder);
    };
    std::stable_sort(types.begin(), types.end(),
                     [&](const BuiltinType& a, const BuiltinType& b) { return rank(a) < rank(b); });
    return types;
  }();
  return listed;
}

const std::vector<std::function<void(Engine&)>>& Services() { return ServiceList(); }

const BuiltinType* FindBuiltin(const GUID& type) {
  for (const BuiltinType& b : TypeList())
    if (b.type.typeGuid == type) return &b;
  return nullptr;
}

}  // namespace kestrum
