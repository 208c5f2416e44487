// DynamicImageBuffer: a texture whose pixels a writer fills from memory once
// a frame (OpenBuffer, write, CloseBuffer). BrowserCanvas includes this header
// and calls it as its child; it never links this plug-in.
#pragma once

#include "kestrum/texture.h"

class KESTRUM_PLUGIN_API DynamicImageBuffer : public Zel_DX8_Texture {
 public:
  DynamicImageBuffer();
  // A copy takes the settings and the status, never the texture or the record.
  DynamicImageBuffer(const DynamicImageBuffer& other);
  DynamicImageBuffer& operator=(const DynamicImageBuffer& other);
  ~DynamicImageBuffer() override;

  void DoDependencyInit(Vyr_List* list) override;
  void InvalidateDeviceObjects() override;

  virtual void pdi(int value);
  virtual void Init();
  virtual void PreUpdate(int width, int height);
  virtual void SetValidPixelStatus(float status);
  virtual float GetValidationStatus();
  // The locked texture, at least width x height (32 x 32 at the least), or null.
  virtual TEXTUREBUFFER* OpenBuffer(int width, int height);
  virtual void CloseBuffer();

 private:
  bool textureCreated_ = false;
  RenderDeviceChannel* renderDevice_ = nullptr;
  int width_ = 128;
  int height_ = 128;
  TEXTUREBUFFER* buffer_ = nullptr;
  float validationStatus_ = 0.0f;
  bool bufferOpen_ = false;
};
