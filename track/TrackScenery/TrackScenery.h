// Track scenery: one camera-facing textured quad per tree, written farthest
// first into the mesh base's vertex buffer so blended quads draw back to front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9/types.h"
#include "kestrum/mesh.h"

// A tree's distance from the look-at point and its index. The farther entry
// comes first; a NaN distance counts as the farthest of all, so the order
// stays strict and weak whatever the project feeds in.
struct SceneryDepthEntry {
  float distance = 0.0f;
  std::int32_t tree = 0;
  bool operator<(const SceneryDepthEntry& other) const;
};

struct SceneryVertex {
  D3DXVECTOR3 position;
  float u;
  float v;
};
static_assert(sizeof(SceneryVertex) == 20, "SceneryVertex is 20 bytes");

struct SceneryColourVertex {
  D3DXVECTOR3 position;
  DWORD colour;  // alpha << 24 | red << 16 | green << 8 | blue
  float u;
  float v;
};
static_assert(sizeof(SceneryColourVertex) == 24, "SceneryColourVertex is 24 bytes");
static_assert(offsetof(SceneryColourVertex, colour) == 12, "SceneryColourVertex layout");

class KESTRUM_PLUGIN_API Zel_TrackScenery : public Zel_DX8_ObjectDataChannel {
 public:
  Zel_TrackScenery();
  Zel_TrackScenery(const Zel_TrackScenery& other);
  Zel_TrackScenery& operator=(const Zel_TrackScenery& other);
  ~Zel_TrackScenery() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
  bool GetIfObjectIsVisible() override;

  virtual void UpdateBuffer();
  virtual void InitializeBaseClassBuffers();
  virtual D3DXVECTOR3 GetTriangleNormal(D3DXVECTOR3* a, D3DXVECTOR3* b, D3DXVECTOR3* c);

 private:
  void Run();

  std::vector<SceneryDepthEntry> depthList;
  bool buffersBuilt;
  float builtTreeCount;
  bool colourLinked;
};
