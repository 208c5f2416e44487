#include "GlyphFontHub.h"

#include <algorithm>
#include <string>

#include "GlyphPrint.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"

namespace {

enum Link { kFontName, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("Font Name (optional)"),
};

// The base type is the string channel's, as the type has always declared;
// the engine's class check keeps a hub off text links all the same.
constexpr kestrum::PluginIdentity kIdentity{kGlyphFontHubTypeName, kGlyphFontHubTypeGuid,
                                            kestrum::kStringChannelGuid, kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(GlyphFontHub, kIdentity, kLinks, kLinkCount)

GlyphFontHub::GlyphFontHub() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  renderDevice_ =
      static_cast<RenderDeviceChannel*>(hostEngine->FindChannelByType(kestrum::kRenderDeviceGuid, 0));
  fonts_.clear();
}

GlyphFontHub::GlyphFontHub(const GlyphFontHub& other)
    : Zel_DX8_ObjectDataChannel(other), renderDevice_(other.renderDevice_) {}

GlyphFontHub& GlyphFontHub::operator=(const GlyphFontHub& other) {
  if (this != &other) {
    Zel_DX8_ObjectDataChannel::operator=(other);
    renderDevice_ = other.renderDevice_;
  }
  return *this;
}

GlyphFontHub::~GlyphFontHub() {
  ReleaseFonts();
  // A print that outlives the hub must not come back to it.
  std::vector<GlyphPrint*> told;
  for (GlyphPrint* print : prints_) {
    if (std::find(told.begin(), told.end(), print) != told.end()) continue;
    told.push_back(print);
    print->ForgetHub(this);
  }
}

void GlyphFontHub::ReleaseFonts() {
  for (FontEntry& entry : fonts_)
    if (entry.font) entry.font->Release();
  fonts_.clear();
}

void GlyphFontHub::CallChannel() {}

void GlyphFontHub::DoDependencyInit(Vyr_List* list) {
  Zel_DX8_ObjectDataChannel::DoDependencyInit(list);
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
  AddDLLDepend("d3dx9_30.dll", list);
  AddChannelGuidDepend(kestrum::kRenderDeviceGuid, list);
}

void GlyphFontHub::InvalidateDeviceObjects() {
  Release();
  ReleaseFonts();
  // By index, the size read again each time: the list is not ours to change here.
  for (std::size_t i = 0; i < prints_.size(); ++i) prints_[i]->InvalidateDeviceObjects();
}

void GlyphFontHub::RegisterDrawObject(GlyphPrint* print) {
  try {
    prints_.push_back(print);
  } catch (...) {
    hostEngine->ErrorMessage("GlyphFontHub: out of memory; a print was not registered");
  }
}

ID3DXFont* GlyphFontHub::GetFont(int height) {
  try {
    Vyr_Channel* nameChild = GetChild(kFontName);
    for (const FontEntry& entry : fonts_)
      if (entry.height == height) return entry.font;
    const char* name = nameChild ? kestrum::AsText(nameChild)->GetString() : nullptr;
    // Copied before the device is asked for, which may run other code.
    const std::string face = name ? name : "Arial";
    IDirect3DDevice9* device = renderDevice_ ? renderDevice_->GetDevice() : nullptr;
    ID3DXFont* font = nullptr;
    const HRESULT hr = D3DXCreateFont(device, height, 0, FW_NORMAL, 1, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLEARTYPE_QUALITY, 0, face.c_str(), &font);
    if (hr != D3D_OK || !font) {
      hostEngine->ErrorMessage("ScreenText: Failed to create font");
      return nullptr;
    }
    try {
      fonts_.push_back(FontEntry{font, height});
    } catch (...) {
      font->Release();
      throw;
    }
    return font;
  } catch (...) {
    hostEngine->ErrorMessage("ScreenText: Failed to create font");
    return nullptr;
  }
}

void GlyphFontHub::UnregisterDrawObject(GlyphPrint* print) {
  prints_.erase(std::remove(prints_.begin(), prints_.end(), print), prints_.end());
}
