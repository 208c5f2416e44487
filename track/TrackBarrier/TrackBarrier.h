// The track wall: a cross-section outline laid as rows along the rings and
// joined into triangles, written straight into the mesh base's vertex buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9/types.h"
#include "kestrum/mesh.h"

// One vertex of the wall as the vertex buffer holds it.
struct BarrierVertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  DWORD colour;  // alpha << 24 | red << 16 | green << 8 | blue
  float u;
  float v;
};
static_assert(sizeof(BarrierVertex) == 36, "BarrierVertex is 36 bytes");
static_assert(offsetof(BarrierVertex, colour) == 24, "BarrierVertex layout");
static_assert(offsetof(BarrierVertex, u) == 28, "BarrierVertex layout");

class KESTRUM_PLUGIN_API Zel_TrackBarrier : public Zel_DX8_ObjectDataChannel {
 public:
  Zel_TrackBarrier();
  Zel_TrackBarrier(const Zel_TrackBarrier& other);
  Zel_TrackBarrier& operator=(const Zel_TrackBarrier& other);
  ~Zel_TrackBarrier() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
  void InvalidateDeviceObjects() override;
  bool GetIfObjectIsVisible() override;

  virtual void UpdateBuffer();
  virtual void InitializeBaseClassBuffers();
  virtual D3DXVECTOR3 GetTriangleNormal(D3DXVECTOR3* a, D3DXVECTOR3* b, D3DXVECTOR3* c);

 private:
  struct WallSettings;
  struct RowFrame;

  void Run();
  // The phases of one update: read, then per row transform and vertices, then
  // normals and the upload.
  bool ReadWallSettings(WallSettings& w);
  // pastEnd is the update's: set by a row, it stays set for the later rows.
  RowFrame RowTransform(const WallSettings& w, std::int64_t m, bool& pastEnd);
  BarrierVertex RowVertex(const WallSettings& w, const RowFrame& r, std::int64_t t);
  void StrokeCorners(const WallSettings& w, const RowFrame& r, std::int64_t t, BarrierVertex (&out)[4]);
  void AverageNormals(std::vector<BarrierVertex>& vertices);
  void Upload(const std::vector<BarrierVertex>& vertices);

  bool buffersBuilt;
  float builtRowCount;
  float builtVectorCount;
  bool builtEveryOther;
  std::int32_t meshVertexCount;
  std::int32_t meshIndexCount;
  bool strokeMode;
  float strokeThickness;
};
