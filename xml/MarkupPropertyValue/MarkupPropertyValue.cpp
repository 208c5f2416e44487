#include "MarkupPropertyValue.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("81C12D78-08C4-4E44-8530-F7A27BF5FE5D");
constexpr const char* kTypeName = "MarkupPropertyValue";

enum Link { kNode, kName, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "MarkupElement"},
    kestrum::TextLink("Attribute Name"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(MarkupPropertyValue, kIdentity, kLinks, kLinkCount)

MarkupPropertyValue::MarkupPropertyValue() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

MarkupPropertyValue::~MarkupPropertyValue() = default;

// The text is not saved: only the base channel's part is.
bool MarkupPropertyValue::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupPropertyValue::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupPropertyValue::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void MarkupPropertyValue::CallChannel() {
  kestrum::GuardRun(*this, [this] { GetString(); });
}

namespace {

// The node's result string for the attribute named by the name child, lent
// only until the node's next read; null when there is nothing to read.
CkString* Lookup(Vyr_Channel& self) {
  auto* node = static_cast<MarkupElement*>(self.GetChild(kNode));
  auto* name = kestrum::AsText(self.GetChild(kName));
  if (node == nullptr || name == nullptr) return nullptr;
  return node->GetAttribute(const_cast<char*>(name->GetString()));
}

}  // namespace

const char* MarkupPropertyValue::GetString() {
  try {
    if (CkString* value = Lookup(*this)) SetString(value->getUtf8());
  } catch (...) {
    // Keeps the last text.
  }
  return Zel_StringChannel::GetString();
}

const char16_t* MarkupPropertyValue::GetWString() {
  try {
    if (CkString* value = Lookup(*this)) SetWString(value->getUtf16());
  } catch (...) {
  }
  return Zel_StringChannel::GetWString();
}
