/*
 * A float channel whose value is the number of child elements of the linked MarkupElement, limited
 * to one tag when a tag link is present. The count is recomputed on every GetFloat call, and a run
 * does nothing but call GetFloat. If the node link is missing or the count throws, the stored
 * float stays as it was and is returned.
 */
#include "MarkupBranchCount.h"

#include "MarkupElement.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("DCE3DC60-2A2D-4C75-8CB6-A6CA8C4EEAEC");
constexpr const char* kTypeName = "MarkupBranchCount";

enum Link { kNode, kTag, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kMarkupElementTypeName, kMarkupElementTypeGuid, "MarkupElement"},
    kestrum::TextLink("Tag (optional)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kFloatChannelGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(MarkupBranchCount, kIdentity, kLinks, kLinkCount)

MarkupBranchCount::MarkupBranchCount() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

MarkupBranchCount::~MarkupBranchCount() = default;

// The count is not saved: only the base channel's part is.
bool MarkupBranchCount::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupBranchCount::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupBranchCount::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void MarkupBranchCount::CallChannel() {
  // A run only refreshes the stored count; the returned value is not needed here.
  kestrum::GuardRun(*this, [this] { GetFloat(); });
}

float MarkupBranchCount::GetFloat() {
  try {
    auto* node = static_cast<MarkupElement*>(GetChild(kNode));
    if (node != nullptr) {
      auto* tagChild = kestrum::AsText(GetChild(kTag));
      // Without a tag link, the tag passed is null.
      const char* tag = tagChild != nullptr ? tagChild->GetString() : nullptr;
      Zel_FloatChannel::SetFloat(node->GetChildCount(const_cast<char*>(tag)));
    }
  } catch (...) {
    // Keeps the last value.
  }
  // Returns the stored value in every case, so a read without a node link gives the last count
  // set.
  return Zel_FloatChannel::GetFloat();
}
