/*
 * Adds an image-source channel to the engine's builtin types from a static initialiser, with a
 * texture base GUID. Its codec reads and writes a single "file" key. The channel loads that path
 * through its texture base and reports -1, 0 or 1 as its validation status.
 */
#include <new>
#include <string>
#include <vector>

#include "kestrum/texture.h"
#include "registry/builtin_types.h"

namespace {

kestrum::BuiltinRegistrar g_imageSourceType{kestrum::BuiltinType{
    kestrum::MakeChannelType(kestrum::kImageSourceTypeName, kestrum::kImageSourceGuid, kestrum::kTextureBaseGuid),
    [] { return new Zel_ImageSourceChannel; },
    [](Vyr_Channel& channel, const kestrum::Json& e, const kestrum::Resolver&, std::string* error) {
      // A missing key is accepted and leaves the channel as it is. A value that is not a string is
      // refused with a message.
      if (!e.contains("file")) return true;
      if (!e["file"].is_string()) {
        if (error) *error = "\"file\" must be the path of a PNG file";
        return false;
      }
      // SetFile loads at once, so a project load tries the file immediately.
      static_cast<Zel_ImageSourceChannel&>(channel).SetFile(e["file"].get<std::string>());
      return true;
    },
    [](Vyr_Channel& channel, kestrum::Json& e, const std::function<std::string(Vyr_Channel*)>&) {
      const std::string& file = static_cast<Zel_ImageSourceChannel&>(channel).File();
      // An empty path is saved as an absent key, which the loader above accepts as no file.
      if (!file.empty()) e["file"] = file;
    },
    {"file"}}};

}  // namespace

Zel_ImageSourceChannel::Zel_ImageSourceChannel() { SetChannelName(kestrum::kImageSourceTypeName); }

void Zel_ImageSourceChannel::ImageSourceReserved61() {}
void Zel_ImageSourceChannel::ImageSourceReserved62() {}
void Zel_ImageSourceChannel::ImageSourceReserved63() {}
void Zel_ImageSourceChannel::ImageSourceReserved64() {}

// Returns -1 for a file that could not be read, 1 when a texture exists, and 0 otherwise, for
// example with no device, a lost device, or no file set.
float Zel_ImageSourceChannel::GetValidationStatus() {
  if (unreadable_) return -1.0f;
  return GetTexture() != nullptr ? 1.0f : 0.0f;
}

void Zel_ImageSourceChannel::SetFile(const std::string& path) {
  path_ = path;
  Load();
}

// A run brings back a texture the device could not hold until now.
void Zel_ImageSourceChannel::CallChannel() {
  if (GetTexture() == nullptr && !path_.empty()) Load();
}

void Zel_ImageSourceChannel::Load() {
  try {
    // LoadTextureFromFile takes a mutable char*, so the path is copied into a terminated buffer.
    std::vector<char> path(path_.begin(), path_.end());
    path.push_back('\0');
    const bool loaded = LoadTextureFromFile(path.data());
    // Without a working device a good file makes no texture either: that is
    // status 0 until the device is back, not -1.
    IDirect3DDevice9* device = kestrum::DeviceOf(hostEngine);
    unreadable_ = !loaded && device != nullptr && !device->IsLost();
    if (unreadable_)
      hostEngine->ErrorMessage((std::string("CustomTexture: cannot read the PNG file \"") + path_ + "\"").c_str());
  } catch (const std::bad_alloc&) {
    // Running out of memory marks the file unreadable without an error message.
    unreadable_ = true;
  }
}
