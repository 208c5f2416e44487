/*
 * Each run converts the wide text of the "IN: XML" child to UTF-8 through CkString. It then passes
 * that text, with the optional root name, to BecomeRoot on the linked MarkupElement. The channel
 * keeps no state of its own, and saving and loading go straight to the base channel.
 */
#include "MarkupAttachTop.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("14AFDC03-7594-469E-81A4-981106E18E3D");
constexpr const char* kTypeName = "MarkupAttachTop";

enum Link { kXml, kRootName, kNode, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("IN: XML"),
    kestrum::TextLink("IN: Root Name (optional)"),
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "Root Node"},
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(MarkupAttachTop, kIdentity, kLinks, kLinkCount)

MarkupAttachTop::MarkupAttachTop() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

MarkupAttachTop::~MarkupAttachTop() = default;

bool MarkupAttachTop::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupAttachTop::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupAttachTop::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void MarkupAttachTop::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    auto* xml = kestrum::AsText(GetChild(kXml));
    auto* rootName = kestrum::AsText(GetChild(kRootName));
    auto* node = static_cast<MarkupElement*>(GetChild(kNode));
    // Without the text or the node link, the run does nothing and the node keeps its previous
    // content.
    if (xml == nullptr || node == nullptr) return;
    CkString text;
    text.appendUtf16(xml->GetWString());
    // Without a root-name link, the tag passed is null.
    const char* tag = rootName != nullptr ? rootName->GetString() : nullptr;
    node->BecomeRoot(const_cast<char*>(text.getUtf8()), const_cast<char*>(tag));
  });
}
