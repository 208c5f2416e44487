// GlyphFontHub: the fonts of every GlyphPrint of a project, one per pixel
// height, and the prints to tell when those fonts go. Prints and flushes reach
// it through this header, never by linking it.
#pragma once

#include <vector>

#include "d3d9/font.h"
#include "kestrum/device_use.h"
#include "kestrum/mesh.h"

constexpr GUID kGlyphFontHubTypeGuid = kestrum::MakeGuid("66C1BA89-CF2A-4075-B705-626538179112");
constexpr const char* kGlyphFontHubTypeName = "GlyphFontHub";

class GlyphPrint;

struct FontEntry {
  ID3DXFont* font;  // one reference, the hub's
  int height;       // the cache key
};

class KESTRUM_PLUGIN_API GlyphFontHub : public Zel_DX8_ObjectDataChannel {
 public:
  GlyphFontHub();
  // A copy shares no font and no print with the original.
  GlyphFontHub(const GlyphFontHub& other);
  GlyphFontHub& operator=(const GlyphFontHub& other);
  ~GlyphFontHub() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
  // Releases every font and tells every registered print, once per registration.
  void InvalidateDeviceObjects() override;

  virtual void RegisterDrawObject(GlyphPrint* print);
  // The font of that height, made on first use; owned by the hub. Null when
  // it cannot be made.
  virtual ID3DXFont* GetFont(int height);
  // Takes every registration of the print out of the list (a print leaving).
  virtual void UnregisterDrawObject(GlyphPrint* print);

 private:
  void ReleaseFonts();

  RenderDeviceChannel* renderDevice_;
  std::vector<FontEntry> fonts_;
  std::vector<GlyphPrint*> prints_;  // not owned; registration order, repeats kept
};
