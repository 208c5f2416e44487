// --dump-frame: the last frame's back buffer as a PNG file.
#pragma once

#include <filesystem>

namespace kestrum {
class Engine;
}

namespace kestrum::host {

// Writes the render device's back buffer; false, with a line on stderr, when
// there is no device or the file cannot be written.
bool DumpFrame(Engine& engine, const std::filesystem::path& file);

}  // namespace kestrum::host
