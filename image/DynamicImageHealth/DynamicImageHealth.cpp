/*
 * Passes on the validation status of an image-source channel linked at index 0 by writing it into
 * a Value child linked at index 1, once per run. If either link is empty or holds another class,
 * the run writes nothing. The type registers under its own GUID and lists its DLL dependencies.
 */
#include "DynamicImageHealth.h"

#include "kestrum/plugin.h"
#include "kestrum/texture.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("4979161F-08A6-4887-99FB-6369307600F9");
constexpr const char* kTypeName = "DynamicImageHealth";

// These indexes are the link numbers that graphs use, and they follow the order of kLinks.
enum Link { kCustomTexture, kStatusOut, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kImageSourceTypeName, kestrum::kImageSourceGuid, "Custom Texture"},
    kestrum::ValueLink("OUT: ValidationStatus"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(DynamicImageHealth, kIdentity, kLinks, kLinkCount)

DynamicImageHealth::DynamicImageHealth() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

DynamicImageHealth::~DynamicImageHealth() = default;

void DynamicImageHealth::DoDependencyInit(Vyr_List* list) {
  for (const char* dll : {"MSVCR71.dll", "MSVCP71.dll", "d3dx9_30.dll"}) AddDLLDepend(dll, list);
}

void DynamicImageHealth::CallChannel() {
  // The link takes the texture-status type only; a channel of another class
  // under that type counts as missing.
  auto* texture = dynamic_cast<Zel_ImageSourceChannel*>(GetChild(kCustomTexture));
  Vyr_Channel* out = GetChild(kStatusOut);
  // An empty output link also means the status is never asked for.
  if (texture == nullptr || out == nullptr) return;
  kestrum::AsFloat(out)->SetFloat(texture->GetValidationStatus());
}
