/*
 * Runs as an operator channel: each run reads a parent node, a tag text and an optional index from
 * its links, and has the output node select a matching direct child of the parent's selected
 * element. The parent node lends its selected element, and the output node looks up the child and
 * takes it as its own selection. The output link may name the parent node itself, so repeated runs
 * walk one level down each time.
 */
#include "MarkupDescend.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("F8878F60-8F41-495F-A8CB-3EC71CAC584C");
constexpr const char* kTypeName = "MarkupDescend";

// These indices must follow the order of kLinks, because GetChild reads each link by its position.
enum Link { kParent, kTag, kIndex, kOut, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "Parent Node"},
    kestrum::TextLink("Child Tag (optional)"),
    kestrum::ValueLink("Child Tag Index (optional, unless Child Tag NULL)"),
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "OUT: Child Node"},
};

// The type names its own GUID as its base type.
constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(MarkupDescend, kIdentity, kLinks, kLinkCount)

MarkupDescend::MarkupDescend() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

MarkupDescend::~MarkupDescend() = default;

bool MarkupDescend::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupDescend::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupDescend::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

// The tag, parent and output links must all be present; the index link is optional.
void MarkupDescend::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    auto* parent = static_cast<MarkupElement*>(GetChild(kParent));
    auto* tagChild = kestrum::AsText(GetChild(kTag));
    auto* out = static_cast<MarkupElement*>(GetChild(kOut));
    // The tag link must be there even though its text may be null.
    if (parent == nullptr || tagChild == nullptr || out == nullptr) return;
    // The index is truncated toward zero and is -1 when unlinked, so 2.9 gives 2, -0.5 gives 0,
    // and an unlinked index selects the first match.
    const int index = kestrum::TruncOr(GetChild(kIndex), -1);
    const char* tag = tagChild->GetString();
    // This may be null when the parent has nothing selected; BecomeChild then leaves the output
    // node unchanged.
    CkXml* element = parent->GetNode();
    // The node API takes char*, so const is cast away.
    out->BecomeChild(element, const_cast<char*>(tag), index);
  });
}
