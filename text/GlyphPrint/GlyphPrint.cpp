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

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether a wrap's text so far, measured from the box's left edge, reaches
// past its right edge, kept as characters are appended and breaks inserted.
// A text is as wide as its widest line (a CR or an LF ends a line), so it
// overflows when a finished line does or the open one does.
class WrapWidth {
 public:
  explicit WrapWidth(const RECT& box) : box_(box) {}

  bool Overflows() const { return finishedOverflows_ || Over(open_); }

  // A character of this advance; a line end's advance is 0.
  void Append(long long advance, bool lineEnd, bool space) {
    if (space) {
      spaceOpen_ = true;
      beforeSpace_ = open_;
      spaceAdvance_ = advance;
    }
    if (lineEnd) {
      Finish(open_);
      if (spaceOpen_) {
        spaceOpen_ = false;
        spaceLine_ = open_;
      }
      open_ = 0;
    } else {
      open_ += advance;
    }
  }

  // The last space became a break: its line splits into the parts before and
  // after it.
  void BreakAtSpace() {
    Finish(beforeSpace_);
    if (spaceOpen_) {
      open_ -= beforeSpace_ + spaceAdvance_;
    } else {
      Finish(spaceLine_ - beforeSpace_ - spaceAdvance_);
    }
    spaceOpen_ = false;
  }

  // A break before the last character, which had this advance.
  void BreakBefore(long long advance, bool lineEnd) {
    if (lineEnd) {
      Finish(0);  // the break leaves an empty line before the line end
    } else {
      Finish(open_ - advance);
      open_ = advance;
    }
  }

 private:
  // As the font reports the extent: the right edge, held to 32 bits.
  bool Over(long long width) const {
    return std::clamp<long long>(static_cast<long long>(box_.left) + width, INT32_MIN, INT32_MAX) > box_.right;
  }
  void Finish(long long width) { finishedOverflows_ = finishedOverflows_ || Over(width); }

  RECT box_;
  bool finishedOverflows_ = false;
  long long open_ = 0;
  // The last space: the width before it on its line, its own advance, and
  // once its line has ended, that line's width.
  bool spaceOpen_ = false;
  long long beforeSpace_ = 0, spaceAdvance_ = 0, spaceLine_ = 0;
};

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
      sizedForCachedBox_(other.sizedForCachedBox_),
      drawText_(other.drawText_),
      wrapKey_(other.wrapKey_),
      wrappedText_(other.wrappedText_) {}

GlyphPrint& GlyphPrint::operator=(const GlyphPrint& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    renderDevice_ = other.renderDevice_;
    cachedHeight_ = other.cachedHeight_;
    cachedBox_ = other.cachedBox_;
    sizedForCachedBox_ = other.sizedForCachedBox_;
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
  kestrum::GuardRun(*this, [&] { Run(); });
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
  if (autoSize && sizedForCachedBox_ && SameBox(box, cachedBox_)) {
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
  sizedForCachedBox_ = true;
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
  line.reserve(source.size());
  std::ptrdiff_t lastSpace = -1;
  ID3DXFont* font = hub.GetFont(height);
  if (!font) return false;

  // After each character the wrap asks whether the text wrapped so far
  // overflows the box. Each character is measured once, on its own, and the
  // answer kept up to date; under a count that the text has outgrown, the
  // counted part is measured whole, and again only when a break lands in it.
  WrapWidth width(box);
  const std::size_t counted = count_ == -1 ? std::u16string::npos : static_cast<std::size_t>(std::max(count_, 0));
  bool cut = false, cutOverflows = false;
  auto edited = [&](std::size_t at) {
    if (line.size() <= counted || (cut && at >= counted)) return;
    RECT m = box;
    font->DrawText(nullptr, line.c_str(), CountFor(line), &m, measureFlags, colour);
    cut = true;
    cutOverflows = m.right > box.right;
  };

  for (std::size_t i = 0; i < source.size();) {
    // A surrogate pair is one character throughout.
    const std::size_t units =
        IsHighSurrogate(source[i]) && i + 1 < source.size() && IsLowSurrogate(source[i + 1]) ? 2 : 1;
    const std::size_t at = line.size();
    line.append(source, i, units);
    i += units;
    const char16_t c = line[at];
    const bool lineEnd = c == u'\r' || c == u'\n';
    if (c == u' ') lastSpace = static_cast<std::ptrdiff_t>(at);
    long long advance = 0;
    if (!cut) {
      RECT m{0, 0, 0, 0};
      font->DrawText(nullptr, line.c_str() + at, static_cast<INT>(units), &m, measureFlags, colour);
      advance = static_cast<long long>(m.right) - m.left;
      width.Append(advance, lineEnd, c == u' ');
    }
    edited(at);
    if (!(cut ? cutOverflows : width.Overflows())) continue;
    if (lastSpace > 0) {
      const auto space = static_cast<std::size_t>(lastSpace);
      line.replace(space, 1, u"\r\n");
      lastSpace = -1;
      if (!cut) width.BreakAtSpace();
      edited(space);
    } else {
      line.insert(at, u"\r\n");
      if (!cut) width.BreakBefore(advance, lineEnd);
      edited(at);
    }
  }
  drawText_ = line;
  wrappedText_ = line;
  if (!SameBox(box, cachedBox_)) sizedForCachedBox_ = false;
  cachedBox_ = box;
  const char16_t* key = WideOf(textChild);
  wrapKey_ = key ? key : u"";
  if (wrappedOut) kestrum::AsText(wrappedOut)->SetWString(wrappedText_.c_str());
  return true;
}
