// Writes what the render device drew as Wavefront OBJ files, so a person can
// look at a mesh in any 3D viewer.
#pragma once

#include <filesystem>
#include <string>

#include "kestrum/win_types.h"

namespace kestrum {
class Engine;

// One file per mesh drawn in the frame the engine ran last, named after the
// drawing channel's id ("wall.obj"), in dir (made when missing): positions
// in world space with the vertex colour ("v x y z r g b"), texture
// coordinates, normals, and the triangles (degenerate ones left out).
// Returns the number of files written, or -1 with *error set.
KESTRUM_API int DumpMeshesObj(Engine& engine, const std::filesystem::path& dir, std::string* error = nullptr);
}  // namespace kestrum
