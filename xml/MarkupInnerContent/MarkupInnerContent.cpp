#include "MarkupInnerContent.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("F2DF69C1-DE6A-44C1-8C31-F8A339A5033D");
constexpr const char* kTypeName = "MarkupInnerContent";

enum Link { kNode, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "MarkupElement"},
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(MarkupInnerContent, kIdentity, kLinks, kLinkCount)

MarkupInnerContent::MarkupInnerContent() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

MarkupInnerContent::~MarkupInnerContent() = default;

// The text is not saved: only the base channel's part is.
bool MarkupInnerContent::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupInnerContent::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupInnerContent::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void MarkupInnerContent::CallChannel() {
  kestrum::GuardRun(*this, [this] { GetString(); });
}

// The node's string is lent only for this call: its text is copied at once.
const char* MarkupInnerContent::GetString() {
  try {
    auto* node = static_cast<MarkupElement*>(GetChild(kNode));
    if (CkString* text = node != nullptr ? node->GetText() : nullptr) SetString(text->getUtf8());
  } catch (...) {
    // Keeps the last text.
  }
  return Zel_StringChannel::GetString();
}

const char16_t* MarkupInnerContent::GetWString() {
  try {
    auto* node = static_cast<MarkupElement*>(GetChild(kNode));
    if (CkString* text = node != nullptr ? node->GetText() : nullptr) SetWString(text->getUtf16());
  } catch (...) {
  }
  return Zel_StringChannel::GetWString();
}
