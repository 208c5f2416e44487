#include "texture_dump.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "d3d9/png.h"
#include "kestrum/texture.h"

namespace kestrum::host {

class TextureDump {
 public:
  TextureDump(Engine& engine, std::string folder) : engine_(engine), folder_(std::move(folder)) {}

  // Writes what was unlocked since the last look, as the work of frame `frame`.
  void Collect(long frame) {
    for (const auto& record : engine_.Graph().Records()) {
      auto* texture = dynamic_cast<Zel_DX8_Texture*>(record->channel.get());
      IDirect3DTexture9* t = texture != nullptr ? texture->GetTexture() : nullptr;
      if (t == nullptr) continue;
      std::uint64_t& seen = seen_[t->Serial()];
      if (t->UnlockCount() == seen) continue;
      seen = t->UnlockCount();
      char name[32];
      std::snprintf(name, sizeof name, "-%04ld.png", frame);
      const std::string path = (std::filesystem::path(folder_) / (record->id + name)).string();
      std::string error;
      if (d3d9::WritePng(path, static_cast<int>(t->Width()), static_cast<int>(t->Height()), t->Pixels(), t->Pitch(),
                         &error)) {
        ++written_;
      } else {
        std::fprintf(stderr, "kestrum: --dump-textures: %s\n", error.c_str());
      }
    }
  }

  void Finish(long frame) {
    Collect(frame);
    std::fprintf(stderr, "kestrum: wrote %d texture file(s) to %s\n", written_, folder_.c_str());
  }

  long frames = 0;

 private:
  Engine& engine_;
  std::string folder_;
  // Unlocks seen, by texture serial: a texture made again may take an old one's
  // address, with its own count from 0.
  std::map<std::uint64_t, std::uint64_t> seen_;
  int written_ = 0;
};

void TextureDumpEnd::operator()(TextureDump* dump) const {
  dump->Finish(dump->frames - 1);
  delete dump;
}

std::unique_ptr<TextureDump, TextureDumpEnd> StartTextureDump(Engine& engine, const std::string& folder) {
  if (folder.empty()) return nullptr;
  std::unique_ptr<TextureDump, TextureDumpEnd> dump(new TextureDump(engine, folder));
  TextureDump* d = dump.get();
  // Hooks run before each frame's run list: what changed was the last frame's work.
  engine.Frames().AddFrameHook([d] {
    if (d->frames > 0) d->Collect(d->frames - 1);
    ++d->frames;
  });
  return dump;
}

}  // namespace kestrum::host
