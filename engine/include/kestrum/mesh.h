// The mesh base: vertex and index lists that become a Direct3D vertex
// buffer (and a 32-bit index buffer), drawn when the channel streams them.
#pragma once

#include "d3d9/device.h"
#include "d3d9/types.h"
#include "kestrum/device_use.h"

namespace kestrum {
constexpr GUID kMeshBaseGuid = MakeGuid("21A8923D-B908-4104-AE88-B6718D8A8678");
struct MeshData;
}  // namespace kestrum

class KESTRUM_API Zel_DX8_ObjectDataChannel : public Zel_DX8_D3DDeviceUse {
 public:
  Zel_DX8_ObjectDataChannel();
  // A copy gets the lists and settings, never the other's Direct3D buffers.
  Zel_DX8_ObjectDataChannel(const Zel_DX8_ObjectDataChannel& other);
  Zel_DX8_ObjectDataChannel& operator=(const Zel_DX8_ObjectDataChannel& other);
  ~Zel_DX8_ObjectDataChannel() override;

  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  // Releases the Direct3D buffers; the lists stay.
  void InvalidateDeviceObjects() override;

  // Drops the lists, the layout marks and the Direct3D buffers.
  virtual void Release();
  virtual void ReleaseVertexData();
  virtual void UpdateData();
  // Draws the vertex buffer with the index list (a triangle list).
  virtual void StreamVertexData();
  virtual void StreamTextureMatrices();
  // A buffer of exactly count x stride bytes, its layout the marked
  // attributes in the order position, normal, colour, texture coordinate,
  // filled from the lists, with the usage word.
  virtual bool CreateVertexBuffer();
  virtual void SetVertexCount(int count);
  virtual int GetVertexCount();
  virtual void SetIndexCount(int count);
  virtual int GetIndexCount();
  virtual bool SetIndex(DWORD value, int position);
  virtual DWORD GetIndexes(DWORD position);
  virtual bool SetVertexPosition(D3DXVECTOR3 position, int vertex);
  virtual D3DXVECTOR3 GetVertexPosition(int vertex);
  virtual bool SetVertexNormal(D3DXVECTOR3 normal, int vertex);
  virtual D3DXVECTOR3 GetVertexNormals(int vertex);
  virtual bool SetVertexTUCoord(int set, D3DXVECTOR2 uv, int vertex);
  virtual D3DXVECTOR2 GetVertexTUV(int set, int vertex);
  virtual bool SetVertexColor(DWORD colour, int vertex);
  virtual DWORD GetVertexColor(int vertex);
  virtual void SetPolygonType(int type);
  virtual int GetPolygonType();
  virtual void MapTexture(int mapping);
  virtual int GetTextureMapping();
  virtual void MakeSphereTexture();
  virtual void MakeCylinderTexture();
  virtual void CubicTexture();
  virtual void PlanarTexture();
  virtual void MakeObjectSizeBoundrys();
  virtual bool GetVertexPositionUse();
  virtual bool GetVertexNormalUse();
  virtual bool GetVertexTUUse();
  virtual bool GetVertexColorUse();
  virtual DWORD GetFVFlags();
  virtual int GetVertexSize();
  virtual void NormalizeTexture();
  virtual void RemapTexture();
  virtual void CalculateTextureCoords();
  virtual D3DXVECTOR2 GetTUVOffSet();
  virtual void SetTUVOffSet(D3DXVECTOR2 offset);
  virtual D3DXVECTOR3 GetBoundingBoxMin();
  virtual D3DXVECTOR3 GetBoundingBoxMax();
  virtual void CalculateBoundingBox();
  virtual bool GetIfObjectIsVisible();
  virtual void GetObjectTransformedMinMaxBox(D3DXMATRIX world);
  virtual void GetObjectTransformedMinMaxBox();
  virtual void SetDataToStream();
  virtual void DoCustomPreRenderStates();
  virtual void SetWorldMatrix(D3DXMATRIX world);
  virtual D3DXMATRIX GetWorldMatrix();
  virtual void SetTextureTransform(D3DXMATRIX transform);
  virtual D3DXMATRIX GetTextureTransform();
  virtual void RenderForShader();
  virtual void AddCustomDataChannel(Vyr_Channel* channel);
  virtual Vyr_Channel* GetCustomDataChannel(int index);
  virtual int GetCustomDataChannelCount();
  virtual IDirect3DVertexBuffer9* GetVertexBuffer();
  virtual IDirect3DIndexBuffer9* GetIndexBuffer();
  virtual void SetDisableObjectClipping(bool disable);

  // Engine side: after a device reset, a mesh that has lists gets its
  // buffers back, filled from the lists.
  void RestoreDeviceObjects();

  // Most vertices and indices a mesh holds; larger counts give an empty list.
  static constexpr int kMaxVertices = 1 << 22;
  static constexpr int kMaxIndices = 1 << 24;

 protected:
  // Usage flags the next CreateVertexBuffer passes to the device.
  DWORD vertexBufferUsage;
  // Null when there is none; holds GetVertexCount() vertices of the layout.
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;

 private:
  void ReleaseBuffers();
  bool UploadIndices(IDirect3DDevice9* device);
  IDirect3DDevice9* Device();
  void MeshError(const char* what);
  kestrum::MeshData* mesh_;
};
