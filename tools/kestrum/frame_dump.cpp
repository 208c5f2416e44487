/*
 * Saves the engine's render device's back buffer as a PNG file. It finds the device, passes the
 * buffer's width, height, pixels and row pitch to the PNG writer, and reports on stderr either the
 * failure or the size it wrote.
 */
#include "frame_dump.h"

#include <cstdio>
#include <string>

#include "d3d9/back_buffer.h"
#include "d3d9/png.h"
#include "kestrum/device_use.h"
#include "kestrum/engine.h"

namespace kestrum::host {

bool DumpFrame(Engine& engine, const std::filesystem::path& file) {
  IDirect3DDevice9* device = FindDevice(engine);
  if (!device) {
    std::fprintf(stderr, "kestrum: --dump-frame: the engine has no render device\n");
    return false;
  }
  const kd3d9::BackBuffer& frame = device->Text().backBuffer;
  std::string error;
  if (!d3d9::WritePng(file.string(), frame.Width(), frame.Height(), frame.Pixels(), frame.PitchBytes(), &error)) {
    std::fprintf(stderr, "kestrum: --dump-frame: %s\n", error.c_str());
    return false;
  }
  std::fprintf(stderr, "kestrum: wrote the last frame (%d x %d) to %s\n", frame.Width(), frame.Height(),
               file.c_str());
  return true;
}

}  // namespace kestrum::host
