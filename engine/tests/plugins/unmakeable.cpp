// A plug-in whose channels cannot be made: the constructor throws.
#include <stdexcept>

#include "kestrum/plugin.h"

namespace {

constexpr GUID kGuid = kestrum::MakeGuid("8E2F6A13-5B9C-4D70-A1E4-3C6D9F2B8A57");
const kestrum::PluginIdentity kIdentity{"Unmakeable", kGuid, kGuid, kestrum::TypeFill::Bounded};

class Unmakeable : public Vyr_Channel {
 public:
  Unmakeable() { throw std::runtime_error("no room for it"); }
};

}  // namespace

KESTRUM_PLUGIN_WITHOUT_LINKS(Unmakeable, kIdentity)
