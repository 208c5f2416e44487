// Registration of the engine's own channel types and services. Each outside
// channel registers itself from a static initialiser in its own source file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrum/channel.h"
#include "kestrum/engine/type_registry.h"

namespace kestrum {

class Engine;

// Project JSON: keys keep their order, numbers are 32-bit floats as the channels hold them.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

// Finds a channel of the project being loaded by its id (null when there is none).
using Resolver = std::function<Vyr_Channel*(const std::string& id)>;
// Reads a channel's value fields from its project entry; false with a message on bad input.
using ValueLoader = std::function<bool(Vyr_Channel&, const Json& entry, const Resolver& resolve, std::string* error)>;
// Writes a channel's value fields into its project entry, referring to other channels by id.
using ValueSaver = std::function<void(Vyr_Channel&, Json& entry, const std::function<std::string(Vyr_Channel*)>& idOf)>;

struct BuiltinType {
  ChannelType type;
  std::function<Vyr_Channel*()> create;
  ValueLoader loadValue;
  ValueSaver saveValue;
  std::vector<std::string> valueKeys;  // the entry keys loadValue reads
};


struct BuiltinRegistrar {
  explicit BuiltinRegistrar(BuiltinType type);
};
struct ServiceRegistrar {
  explicit ServiceRegistrar(std::function<void(Engine&)> install);
};

const std::vector<BuiltinType>& BuiltinTypes();
const std::vector<std::function<void(Engine&)>>& Services();
// The codec of a builtin type, or null.
const BuiltinType* FindBuiltin(const GUID& type);

// The channel an engine value channel reads through besides its links: the
// index channel of an element, the input of a curve; null for none.
Vyr_Channel* ValueSourceOf(Vyr_Channel* channel);
// Lets go of gone where channel reads through it, so it is never read after it was destroyed.
void ForgetValueSource(Vyr_Channel* channel, const Vyr_Channel* gone);

}  // namespace kestrum
