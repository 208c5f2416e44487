/*
 * Runs as a channel that, each time it is called, asks the linked GlyphFontHub to release its
 * cached fonts and to tell every registered print to drop its sprite, so both are rebuilt on their
 * next use. It declares the same library and render-device dependencies as GlyphPrint.
 */
#include "GlyphFlush.h"

#include "GlyphFontHub.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("157A742F-B2C2-46AB-ABB5-40D9E280AC24");
constexpr const char* kTypeName = "GlyphFlush";

// Indices follow the order of kLinks; kLinkCount is the link count given to the plugin.
enum Link { kHub, kCommandType, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kGlyphFontHubTypeName, kGlyphFontHubTypeGuid, "GlyphFontHub"},
    kestrum::ValueLink("Command Type"),  // declared, never read
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(GlyphFlush, kIdentity, kLinks, kLinkCount)

GlyphFlush::GlyphFlush() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }
GlyphFlush::GlyphFlush(const GlyphFlush& other) = default;
GlyphFlush& GlyphFlush::operator=(const GlyphFlush& other) = default;
GlyphFlush::~GlyphFlush() = default;

void GlyphFlush::CallChannel() {
  kestrum::GuardRun(*this, [&] {
    // With no hub linked, the run does nothing; a repeated flush still calls every print
    // registration.
    if (auto* hub = static_cast<GlyphFontHub*>(GetChild(kHub))) hub->InvalidateDeviceObjects();
  });
}

void GlyphFlush::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
  AddDLLDepend("d3dx9_30.dll", list);
  AddChannelGuidDepend(kestrum::kRenderDeviceGuid, list);
}
