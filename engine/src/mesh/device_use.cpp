/*
 * Provides the render-device service: a channel that owns a software Direct3D 9 device, registered
 * with a per-frame hook and a frame-size reader. On each frame, ServiceRenderDevice closes and
 * presents any open scene. On device loss it invalidates every device-use channel once and, after
 * a successful reset, restores meshes and textures. It then begins a new scene on a cleared back
 * buffer. Device lookups go through the service's type GUID, so they return null when the channel
 * is absent.
 */
#include "kestrum/device_use.h"

#include <exception>
#include <memory>
#include <vector>

#include "channel/failure.h"
#include "d3d9/back_buffer.h"
#include "kestrum/engine.h"
#include "kestrum/mesh.h"
#include "kestrum/texture.h"
#include "registry/builtin_types.h"

// The base device-use channel owns no device objects, so its two invalidation hooks do nothing.
Zel_DX8_D3DDeviceUse::Zel_DX8_D3DDeviceUse() = default;
Zel_DX8_D3DDeviceUse::Zel_DX8_D3DDeviceUse(const Zel_DX8_D3DDeviceUse& other) = default;
Zel_DX8_D3DDeviceUse& Zel_DX8_D3DDeviceUse::operator=(const Zel_DX8_D3DDeviceUse& other) = default;
Zel_DX8_D3DDeviceUse::~Zel_DX8_D3DDeviceUse() = default;
void Zel_DX8_D3DDeviceUse::InvalidateDeviceObjects() {}
void Zel_DX8_D3DDeviceUse::InvalidateDirectGraphics() {}

// The channel creates the software device and holds the reference that the destructor releases.
RenderDeviceChannel::RenderDeviceChannel() : device_(IDirect3DDevice9::CreateSoftwareDevice()) {
  SetChannelName(kestrum::kRenderDeviceTypeName);
}

RenderDeviceChannel::~RenderDeviceChannel() {
  if (device_) device_->Release();
}

void RenderDeviceChannel::Reserved17() {}
IDirect3DDevice9* RenderDeviceChannel::GetDevice() { return device_; }

namespace kestrum {
namespace {

// Every channel of the device-use family in the engine's graph.
std::vector<Zel_DX8_D3DDeviceUse*> DeviceUsers(Engine& engine) {
  std::vector<Zel_DX8_D3DDeviceUse*> users;
  for (const auto& record : engine.Graph().Records())
    if (auto* user = dynamic_cast<Zel_DX8_D3DDeviceUse*>(record->channel.get())) users.push_back(user);
  return users;
}

void InvalidateAll(Engine& engine) {
  for (Zel_DX8_D3DDeviceUse* user : DeviceUsers(engine)) {
    // Each invalidation runs through Guarded, which is given the log, the channel and the method
    // name.
    Guarded(engine.GetLog(), *user, "InvalidateDeviceObjects", [&] { user->InvalidateDeviceObjects(); });
  }
}

void RestoreAll(Engine& engine) {
  // Only meshes and textures have a restore step here; other device users are left released.
  for (Zel_DX8_D3DDeviceUse* user : DeviceUsers(engine))
    if (auto* mesh = dynamic_cast<Zel_DX8_ObjectDataChannel*>(user)) mesh->RestoreDeviceObjects();
    else if (auto* texture = dynamic_cast<Zel_DX8_Texture*>(user)) texture->RestoreTexture();
}

const ServiceRegistrar g_renderDevice{[](Engine& engine) {
  engine.AddService(std::make_unique<RenderDeviceChannel>(), MakeChannelType(kRenderDeviceTypeName, kRenderDeviceGuid));
  // Both hooks capture the engine by reference, so they rely on the engine outliving its frame
  // hooks.
  engine.Frames().AddFrameHook([&engine] { ServiceRenderDevice(engine); });
  // The back buffer takes the engine's frame size as it is set.
  engine.Frames().AddFrameSizeReader([&engine](int width, int height, std::string* why) {
    IDirect3DDevice9* device = FindDevice(engine);
    // With no device there is no back buffer to resize, so any size is accepted.
    if (!device) return true;
    kd3d9::BackBuffer& frame = device->Text().backBuffer;
    // A back buffer already at the requested size is kept. Only a failed resize refuses the size,
    // and the reason goes into why.
    if ((frame.Width() != width || frame.Height() != height) && !frame.Resize(width, height)) {
      *why = "no memory for a frame of " + std::to_string(width) + " x " + std::to_string(height);
      return false;
    }
    return true;
  });
}};

}  // namespace

RenderDeviceChannel* FindRenderDevice(Engine& engine) {
  return dynamic_cast<RenderDeviceChannel*>(engine.FindChannelByType(kRenderDeviceGuid, 0));
}

IDirect3DDevice9* FindDevice(Engine& engine) { return DeviceOf(&engine); }

IDirect3DDevice9* DeviceOf(EngineInterface* engine) {
  if (engine == nullptr) return nullptr;
  auto* channel = dynamic_cast<RenderDeviceChannel*>(engine->FindChannelByType(kRenderDeviceGuid, 0));
  return channel ? channel->GetDevice() : nullptr;
}

void ServiceRenderDevice(Engine& engine) {
  RenderDeviceChannel* channel = FindRenderDevice(engine);
  IDirect3DDevice9* device = channel ? channel->GetDevice() : nullptr;
  if (!device) return;
  // A scene left open from the previous frame is ended and presented before anything else.
  if (device->InScene()) {
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  if (device->TestCooperativeLevel() != D3D_OK) {
    // LossHandled makes device objects be released only on the first frame that sees the loss, not
    // on every frame the device stays lost.
    if (!channel->LossHandled()) {
      engine.GetLog().Info("render device lost: releasing device objects");
      InvalidateAll(engine);
      channel->SetLossHandled(true);
    }
    // A reset is tried on each frame while the device reports it can be reset. Success clears
    // LossHandled, so a later loss releases objects again.
    if (device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
      if (device->Reset(nullptr) == D3D_OK) {
        channel->SetLossHandled(false);
        RestoreAll(engine);
        engine.GetLog().Info("render device reset");
      } else if (!channel->ResetFailureLogged()) {
        channel->SetResetFailureLogged();
        engine.GetLog().Error("render device cannot be reset: " +
                              std::to_string(device->LiveDefaultPoolResources()) +
                              " device objects were not released");
      }
    }
  }
  // While the device is lost no scene is begun, so draws in that frame find no open scene.
  if (!device->IsLost()) {
    device->BeginScene();
    // Each frame's text starts on a clean, opaque white back buffer.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  }
}

}  // namespace kestrum
