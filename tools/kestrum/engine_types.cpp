/*
 * Prints each built-in channel type the engine knows, with its name, type GUID and base type GUID.
 * For each one it makes a throwaway channel only to read and list its declared links, then
 * destroys it.
 */
#include "engine_types.h"

#include "output.h"

#include <string>

namespace kestrum::host {

void ListEngineTypes(Engine& engine) {
  Out("engine types:\n");
  for (const TypeInfo* t : engine.Types()) {
    if (!t->builtin) continue;
    Out("  type \"%s\" %s, base %s", t->type.typeName, GuidToString(t->type.typeGuid).c_str(),
                GuidToString(t->type.baseTypeGuid).c_str());
    // A type whose channel cannot be made ends its line with no link count.
    Vyr_Channel* c = engine.Create(*t);
    if (c == nullptr) {
      Out("\n");
      continue;
    }
    const auto& links = ChannelGraph::DeclaredLinks(c);
    Out(", %zu links\n", links.size());
    for (std::size_t i = 0; i < links.size(); ++i)
      Out("    %2zu  \"%s\" accepts \"%s\" %s\n", i, links[i].displayName, links[i].acceptedType.typeName,
                  GuidToString(links[i].acceptedType.typeGuid).c_str());
    engine.Destroy(c);
  }
}

}  // namespace kestrum::host
