#include "GlyphPrint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum/crt.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "windows/last_error.h"

namespace {

enum Link {
  kHub, kFontHeight, kText, kCount, kTopLeft, kBottomRight, kColour, kHorizontal, kVertical, kWrap, kClip,
  kAutoSize, kHeightOut, kWrappedOut,
  kLinkCount
};

constexpr kestrum::LinkDecl kLinks[] = {
    {kGlyphFontHubTypeName, kGlyphFontHubTypeGuid, "GlyphFontHub"},
    kestrum::ValueLink("Font Height"),
    kestrum::TextLink("Text"),
    kestrum::ValueLink("Character Count (optional)"),
    kestrum::VectorLink("Bounding Box TopLeft"),
    kestrum::VectorLink("Bounding Box BottomRight"),
    kestrum::VectorLink("Color (default black)"),
    kestrum::ValueLink("Horizontal Alignment (default 0)"),
    kestrum::ValueLink("Vertical Alignment (default 0)"),
    kestrum::ValueLink("Word Wrap? (default 0)"),
    kestrum::ValueLink("Clip? (default 1)"),
    kestrum::ValueLink("BB Autosize? (rqrs static text)"),
    kestrum::ValueLink("OUT: Text Height (optional)"),
    kestrum::TextLink("OUT: Wrapped Text"),
};

constexpr kestrum::PluginIdentity kIdentity{kGlyphPrintTypeName, kGlyphPrintTypeGuid, kGlyphPrintTypeGuid,
                                            kestrum::TypeFill::Bounded};

constexpr int kMaxAutoSizePasses = 500;
constexpr int kSmallestAutoSize = 4;

bool SameBox(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A byte of colour: the component times 255, truncated, its low 8 bits.
DWORD ColourByte(float component) {
  return static_cast<DWORD>(kestrum::TruncToInt32(component * 255.0f)) & 0xFFu;
}

LONG BoxCoordinate(float v) { return kestrum::TruncToInt32(v + 0.5f); }

// b - a, held to 32 bits (coordinates from NaN children are INT32_MIN).
int Span(LONG a, LONG b) {
  const std::int64_t d = static_cast<std::int64_t>(b) - a;
  return static_cast<int>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
}

const char16_t* WideOf(Vyr_Channel* textChild) { return kestrum::AsText(textChild)->GetWString(); }

}  // namespace

KESTRUM_PLUGIN(GlyphPrint, kIdentity, kLinks, kLinkCount)

GlyphPrint::GlyphPrint() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  sprite_ = nullptr;
  renderDevice_ =
      static_cast<RenderDeviceChannel*>(hostEngine->FindChannelByType(kestrum::kRenderDeviceGuid, 0));
  cachedBox_ = RECT{0, 0, 0, 0};
  cachedHeight_ = 12;
  initialised_ = false;
  wrapKey_.clear();
}

GlyphPrint::GlyphPrint(const GlyphPrint& other)
    : Vyr_Channel(other),
      renderDevice_(other.renderDevice_),
      cachedHeight_(other.cachedHeight_),
      cachedBox_(other.cachedBox_),
      drawText_(other.drawText_),
      wrapKey_(other.wrapKey_),
      wrappedText_(other.wrappedText_) {}

GlyphPrint& GlyphPrint::operator=(const GlyphPrint& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    renderDevice_ = other.renderDevice_;
    cachedHeight_ = other.cachedHeight_;
    cachedBox_ = other.cachedBox_;
    drawText_ = other.drawText_;
    wrapKey_ = other.wrapKey_;
    wrappedText_ = other.wrappedText_;
  }
  return *this;
}

GlyphPrint::~GlyphPrint() {
  if (sprite_) sprite_->Release();
  for (GlyphFontHub* hub : hubs_) hub->UnregisterDrawObject(this);
}

void GlyphPrint::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
  AddDLLDepend("d3dx9_30.dll", list);
  AddChannelGuidDepend(kestrum::kRenderDeviceGuid, list);
}

void GlyphPrint::Init() {
  if (sprite_) {
    sprite_->Release();
    sprite_ = nullptr;
  }
  IDirect3DDevice9* device = renderDevice_ ? renderDevice_->GetDevice() : nullptr;
  const HRESULT hr = D3DXCreateSprite(device, &sprite_);
  if (hr != D3D_OK) {
    hostEngine->ErrorMessage("ScreenText failed init");
  } else if (auto* hub = static_cast<GlyphFontHub*>(GetChild(kHub))) {
    hub->RegisterDrawObject(this);
    try {
      if (std::find(hubs_.begin(), hubs_.end(), hub) == hubs_.end()) hubs_.push_back(hub);
    } catch (...) {
      // Without a record of the hub the print could not leave its list later.
      hub->UnregisterDrawObject(this);
      hostEngine->ErrorMessage("GlyphPrint: out of memory; not registered with the hub");
    }
  }
  initialised_ = true;
}

void GlyphPrint::InvalidateDeviceObjects() {
  initialised_ = false;
  if (sprite_) {
    sprite_->Release();
    sprite_ = nullptr;
  }
}

void GlyphPrint::ForgetHub(GlyphFontHub* hub) { hubs_.erase(std::remove(hubs_.begin(), hubs_.end(), hub), hubs_.end()); }

void GlyphPrint::CallChannel() {
  kestrum::GuardRun(*this, kGlyphPrintTypeName, [&] { Run(); });
}

int GlyphPrint::CountFor(const std::u16string& text) const {
  if (count_ == -1) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(count_, 0, static_cast<std::int64_t>(text.size())));
}

void GlyphPrint::Run() {
  if (!initialised_) Init();

  Vyr_Channel* child[kLinkCount];
  for (int i = 0; i < kLinkCount; ++i) child[i] = GetChild(i);
  if (!child[kHub] || !child[kText] || !child[kTopLeft] || !child[kBottomRight] || !child[kFontHeight]) return;
  auto* hub = static_cast<GlyphFontHub*>(child[kHub]);

  drawText_.clear();
  if (!WideOf(child[kText])) return;
  if (const char16_t* text = WideOf(child[kText])) drawText_.append(text);
  if (drawText_.empty()) return;

  count_ = kestrum::TruncOr(child[kCount], -1);

  D3DCOLOR colour = 0xFF000000u;
  if (child[kColour]) {
    const D3DXVECTOR3 c = kestrum::AsVector(child[kColour])->GetVector();
    colour = 0xFF000000u | (ColourByte(c.x) << 16) | (ColourByte(c.y) << 8) | ColourByte(c.z);
  }

  DWORD flags = 0;
  const int horizontal = kestrum::TruncOr(child[kHorizontal], 0);
  if (horizontal == 1) {
    flags |= DT_CENTER;
  } else if (horizontal == 2) {
    flags |= DT_RIGHT;
  }
  const int vertical = kestrum::TruncOr(child[kVertical], 0);
  if (vertical == 1) {
    flags |= DT_VCENTER;
  } else if (vertical == 2) {
    flags |= DT_BOTTOM;
  }
  const bool wrap = kestrum::IsOn(child[kWrap]);
  if (child[kClip] && kestrum::TruncOr(child[kClip], 1) == 0) flags |= DT_NOCLIP;

  const D3DXVECTOR3 topLeft = kestrum::AsVector(child[kTopLeft])->GetVector();
  const D3DXVECTOR3 bottomRight = kestrum::AsVector(child[kBottomRight])->GetVector();
  RECT box;
  box.left = BoxCoordinate(topLeft.x);
  box.top = BoxCoordinate(topLeft.y);
  box.right = BoxCoordinate(bottomRight.x);
  box.bottom = BoxCoordinate(bottomRight.y);

  int height = kestrum::TruncOr(child[kFontHeight], 0);
  bool autoSize = kestrum::IsOn(child[kAutoSize]);
  if (autoSize && SameBox(box, cachedBox_)) {
    height = cachedHeight_;
    autoSize = false;
  }

  ID3DXFont* font = hub->GetFont(height);
  if (!font) return;
  if (autoSize) {
    if (!AutoSize(*hub, box, flags, colour, &font)) return;
  } else if (wrap) {
    if (!WordWrap(*hub, child[kText], child[kWrappedOut], box, height, flags, colour)) return;
  }

  float error = 0.0f;
  if (sprite_) sprite_->Begin(D3DXSPRITE_ALPHABLEND);
  RECT drawBox = box;
  const INT result = font->DrawText(sprite_, drawText_.c_str(), CountFor(drawText_), &drawBox, flags, colour);
  if (sprite_) sprite_->End();
  if (result == 0) {
    error = static_cast<float>(GetLastError());
    hostEngine->ErrorMessage("drawScreenText failed");
  }
  kestrum::SetFloat(child[kHeightOut], error > 0.0f ? error : static_cast<float>(result));
}

bool GlyphPrint::AutoSize(GlyphFontHub& hub, const RECT& box, DWORD flags, D3DCOLOR colour, ID3DXFont** font) {
  int h = Span(box.top, box.bottom);
  const int w = Span(box.left, box.right);
  const DWORD measureFlags = flags | DT_CALCRECT;
  int passes = 0;
  for (;;) {
    RECT m = box;
    ID3DXFont* tried = hub.GetFont(h);
    if (!tried) return false;
    *font = tried;
    tried->DrawText(nullptr, drawText_.c_str(), CountFor(drawText_), &m, measureFlags, colour);
    if (m.right <= box.right) break;
    const std::int64_t measured = static_cast<std::int64_t>(m.right) - m.left;
    std::int64_t next = kSmallestAutoSize;  // a width of 0 leaves nothing to scale by
    if (measured != 0) {
      const float ratio = static_cast<float>(static_cast<double>(w) / static_cast<double>(measured));
      const float product = static_cast<float>(static_cast<double>(h) * static_cast<double>(ratio));
      next = kestrum::TruncToInt32(std::floor(product));
    }
    if (next >= h) next = static_cast<std::int64_t>(h) - 1;
    if (next <= kSmallestAutoSize) {
      h = kSmallestAutoSize;
      *font = hub.GetFont(kSmallestAutoSize);
      if (!*font) return false;
      break;
    }
    h = static_cast<int>(next);
    if (++passes > kMaxAutoSizePasses) break;
  }
  cachedHeight_ = h;
  cachedBox_ = box;
  // The shared box now belongs to this size: a wrap kept from before must be
  // worked out again for it.
  wrapKey_.clear();
  return true;
}

bool GlyphPrint::WordWrap(GlyphFontHub& hub, Vyr_Channel* textChild, Vyr_Channel* wrappedOut, const RECT& box,
                          int height, DWORD flags, D3DCOLOR colour) {
  const char16_t* current = WideOf(textChild);
  if (current && !wrapKey_.empty() && wrapKey_ == current && SameBox(box, cachedBox_)) {
    drawText_ = wrappedText_;
    return true;
  }
  const DWORD measureFlags = flags | DT_CALCRECT;
  const std::u16string source = drawText_;
  std::u16string line;
  std::ptrdiff_t lastSpace = -1;
  RECT m = box;
  ID3DXFont* font = hub.GetFont(height);
  if (!font) return false;
  for (char16_t c : source) {
    line.push_back(c);
    if (c == u' ') lastSpace = static_cast<std::ptrdiff_t>(line.size()) - 1;
    font->DrawText(nullptr, line.c_str(), CountFor(line), &m, measureFlags, colour);
    if (m.right > box.right) {
      if (lastSpace > 0) {
        line.replace(static_cast<std::size_t>(lastSpace), 1, u"\r\n");
        lastSpace = -1;
      } else {
        line.insert(line.size() - 1, u"\r\n");
      }
    }
  }
  drawText_ = line;
  wrappedText_ = line;
  cachedBox_ = box;
  const char16_t* key = WideOf(textChild);
  wrapKey_ = key ? key : u"";
  if (wrappedOut) kestrum::AsText(wrappedOut)->SetWString(wrappedText_.c_str());
  return true;
}
