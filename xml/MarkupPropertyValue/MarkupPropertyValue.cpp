#include "MarkupPropertyValue.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("81C12D78-08C4-4E44-8530-F7A27BF5FE5D");
constexpr const char* kTypeName = "MarkupPropertyValue";

enum Link { kNode, kName };

ChannelType g_type;

}  // namespace

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
  kestrum::FillTypeRecord(g_type, kTypeName, kTypeGuid, kestrum::kStringChannelGuid);
  return &g_type;
}

extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return kestrum::NewChannel<MarkupPropertyValue>(); }

MarkupPropertyValue::MarkupPropertyValue() {
  SetChannelName(kTypeName);
  static constexpr kestrum::LinkDecl kLinks[] = {
      {kMarkupElementTypeName, kMarkupElementTypeGuid, "MarkupElement"},
      kestrum::TextLink("Attribute Name"),
  };
  kestrum::DeclareLinks(*this, kLinks);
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
  kestrum::GuardRun(*this, kTypeName, [this] { GetString(); });
}

namespace {

// The node's result string for the attribute named by the name child, lent
// only until the node's next read; null when there is nothing to read.
CkString* Lookup(Vyr_Channel& self) {
  auto* node = static_cast<MarkupElement*>(self.GetChild(kNode));
  auto* name = static_cast<Zel_StringChannel*>(self.GetChild(kName));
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
