// GlyphPrint: draws one wide text into a box of the screen on every run,
// with a font of its hub and a sprite of its own; word wrap and auto-size
// remember their results for the next runs.
#pragma once

#include <string>
#include <vector>

#include "GlyphFontHub.h"
#include "d3d9/font.h"
#include "kestrum/channel.h"
#include "kestrum/device_use.h"

constexpr GUID kGlyphPrintTypeGuid = kestrum::MakeGuid("12F90366-BEE7-4D82-A31C-466F1820C8FB");
constexpr const char* kGlyphPrintTypeName = "GlyphPrint";

class KESTRUM_PLUGIN_API GlyphPrint : public Vyr_Channel {
 public:
  GlyphPrint();
  // A copy has no sprite, is not initialised and stands in no hub's list.
  GlyphPrint(const GlyphPrint& other);
  GlyphPrint& operator=(const GlyphPrint& other);
  // Leaves the print list of every hub it registered with.
  ~GlyphPrint() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  // Creates the sprite and registers with the hub.
  virtual void Init();
  // Releases the sprite; the next run initialises again.
  virtual void InvalidateDeviceObjects();
  // The hub is going away: never call it again.
  virtual void ForgetHub(GlyphFontHub* hub);

 private:
  void Run();
  // The count to pass for this text: -1 stays; anything else within 0..length.
  int CountFor(const std::u16string& text) const;
  bool AutoSize(GlyphFontHub& hub, const RECT& box, DWORD flags, D3DCOLOR colour, ID3DXFont** font);
  bool WordWrap(GlyphFontHub& hub, Vyr_Channel* textChild, Vyr_Channel* wrappedOut, const RECT& box, int height,
                DWORD flags, D3DCOLOR colour);

  ID3DXSprite* sprite_ = nullptr;
  bool initialised_ = false;
  RenderDeviceChannel* renderDevice_ = nullptr;
  int cachedHeight_ = 12;
  RECT cachedBox_{0, 0, 0, 0};  // one box for both caches
  // The cached height belongs to the cached box: the starting pair, or one an
  // auto-size search found. A box the wrap cached has no height of its own.
  bool sizedForCachedBox_ = true;
  std::u16string drawText_;
  std::u16string wrapKey_;
  std::u16string wrappedText_;
  int count_ = -1;                   // this run's character count
  std::vector<GlyphFontHub*> hubs_;  // hubs whose print list holds this print
};
