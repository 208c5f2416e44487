// The base of every channel that holds Direct3D objects, and the render
// device channel that hands out the engine's device.
#pragma once

#include "d3d9/device.h"
#include "kestrum/channel.h"

namespace kestrum {
class Engine;
constexpr GUID kDeviceUseGuid = MakeGuid("85642FF9-3940-4196-9596-90409AF1CDB4");
constexpr GUID kRenderDeviceGuid = MakeGuid("D30F7991-36AC-47CF-9879-781759131388");
constexpr const char* kRenderDeviceTypeName = "RenderDevice";
}  // namespace kestrum

// The engine calls InvalidateDeviceObjects on every channel of this family
// when its device is lost, before it resets the device.
class KESTRUM_API Zel_DX8_D3DDeviceUse : public Vyr_Channel {
 public:
  Zel_DX8_D3DDeviceUse();
  Zel_DX8_D3DDeviceUse(const Zel_DX8_D3DDeviceUse& other);
  Zel_DX8_D3DDeviceUse& operator=(const Zel_DX8_D3DDeviceUse& other);
  ~Zel_DX8_D3DDeviceUse() override;

  virtual void InvalidateDeviceObjects();
  virtual void InvalidateDirectGraphics();
};

// The engine's holder of its Direct3D 9 device, found with FindChannelByType.
class KESTRUM_API RenderDeviceChannel : public Vyr_Channel {
 public:
  RenderDeviceChannel();
  ~RenderDeviceChannel() override;
  RenderDeviceChannel(const RenderDeviceChannel&) = delete;
  RenderDeviceChannel& operator=(const RenderDeviceChannel&) = delete;

  virtual void Reserved17();
  // Borrowed: no reference is added. Null when the engine has no device.
  virtual IDirect3DDevice9* GetDevice();

  // Engine side: whether the channels were told of the current loss.
  bool LossHandled() const { return lossHandled_; }
  void SetLossHandled(bool handled) {
    lossHandled_ = handled;
    resetFailureLogged_ = false;
  }
  bool ResetFailureLogged() const { return resetFailureLogged_; }
  void SetResetFailureLogged() { resetFailureLogged_ = true; }

 private:
  IDirect3DDevice9* device_;
  bool lossHandled_ = false;
  bool resetFailureLogged_ = false;
};

namespace kestrum {
// The engine's render device channel, or null.
KESTRUM_API RenderDeviceChannel* FindRenderDevice(Engine& engine);
KESTRUM_API IDirect3DDevice9* FindDevice(Engine& engine);
// The device of a channel's engine, through its host pointer; null when the
// host has no render device.
KESTRUM_API IDirect3DDevice9* DeviceOf(EngineInterface* engine);
// The device's part of a frame, run by the engine before the run list: ends
// and presents the scene in progress; when the device is lost, calls
// InvalidateDeviceObjects on every device-use channel once, resets the
// device and lets every mesh rebuild its buffers; then begins the next scene.
KESTRUM_API void ServiceRenderDevice(Engine& engine);
}  // namespace kestrum
