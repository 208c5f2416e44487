/*
 * Writes each draw recorded for the current frame on the engine's render device as a Wavefront OBJ
 * file in a folder. DumpMeshesObj walks the device's FrameDraws, gives each readable draw a unique
 * file stem from its label and hands it to WriteObj. WriteObj reads positions, colours, texture
 * coordinates and normals according to the draw's vertex format, takes faces from Triangles,
 * builds the whole text in an ObjText and writes it through a temporary file.
 */
#include "kestrum/mesh_dump.h"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "d3d9/device.h"
#include "d3d9/math.h"
#include "kestrum/device_use.h"
#include "kestrum/engine.h"

namespace kestrum {
namespace {

// Keeps ASCII letters, digits, '-', '_' and '.' and turns every other byte into '_', so "hull/left
// 2" gives "hull_left_2". An 'm' goes in front of an empty or dot-led result, so "" gives "m" and
// ".x" gives "m.x".
std::string FileStem(const std::string& label) {
  std::string out;
  for (char c : label) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    out += keep ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), 'm');
  return out;
}

struct Triangle {
  std::uint32_t a, b, c;
};

// The draw's triangles as vertex numbers of its buffer.
std::vector<Triangle> Triangles(const D3DDrawRecord& r) {
  std::vector<Triangle> out;
  // Element i as a vertex number: the index stored at start + i plus baseVertex, or start + i
  // itself when there is no index buffer.
  auto index = [&](std::uint64_t i) -> std::uint32_t {
    const std::int64_t v = r.indices ? static_cast<std::int64_t>(r.indices->At(static_cast<UINT>(r.start + i))) + r.baseVertex
                                     : static_cast<std::int64_t>(r.start + i);
    return static_cast<std::uint32_t>(v);
  };
  const std::uint64_t n = r.primitiveCount;
  for (std::uint64_t p = 0; p < n; ++p) {
    Triangle t{};
    switch (r.type) {
      case D3DPT_TRIANGLELIST:
        t = {index(3 * p), index(3 * p + 1), index(3 * p + 2)};
        break;
      case D3DPT_TRIANGLESTRIP:
        // Odd strip triangles swap their first two elements to keep one winding, so p = 1 gives
        // elements 2, 1, 3.
        t = (p % 2 == 0) ? Triangle{index(p), index(p + 1), index(p + 2)} : Triangle{index(p + 1), index(p), index(p + 2)};
        break;
      case D3DPT_TRIANGLEFAN:
        t = {index(0), index(p + 1), index(p + 2)};
        break;
      default:
        return out;
    }
    // A triangle with a repeated vertex has no area and is dropped.
    if (t.a != t.b && t.b != t.c && t.a != t.c) out.push_back(t);
  }
  return out;
}

// The file's text, built in memory and written at once. Numbers are written
// as printf's "%.*g" and "%u" write them, without its cost per call.
class ObjText {
 public:
  ObjText& operator<<(std::string_view s) {
    text_.append(s);
    return *this;
  }
  ObjText& operator<<(char c) {
    text_.push_back(c);
    return *this;
  }
  ObjText& operator<<(std::uint32_t v) { return Unsigned(v); }
  ObjText& operator<<(std::size_t v) { return Unsigned(v); }
  // %.9g for coordinates, %.6g for colours.
  ObjText& G(double v, int precision) {
    char buf[64];
    text_.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision).ptr);
    return *this;
  }
  void Reserve(std::size_t n) { text_.reserve(n); }
  template <class T>
  ObjText& Unsigned(T v) {
    char buf[24];
    text_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return *this;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

bool WriteObj(const D3DDrawRecord& r, const std::filesystem::path& file, std::string* error) {
  const DWORD fvf = r.fvf;
  const UINT stride = r.stride;
  const std::uint8_t* base = r.vertices->Data() + r.streamOffset;
  // Only whole vertices count: 1000 bytes at offset 40 with stride 36 gives 960 / 36 = 26.
  const UINT count = (r.vertices->Length() - r.streamOffset) / stride;
  const bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  const bool hasColour = (fvf & D3DFVF_DIFFUSE) != 0;
  const bool hasUv = ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 0;
  const UINT normalAt = 12;
  // Offsets follow the vertex format's fixed order after the 12-byte position: normal, point size,
  // diffuse, specular, then texture coordinates. A normal plus diffuse, with no point size or
  // specular, puts the colour at 24 and the coordinates at 28.
  const UINT colourAt = 12 + (hasNormal ? 12 : 0) + ((fvf & D3DFVF_PSIZE) ? 4 : 0);
  const UINT uvAt = colourAt + (hasColour ? 4 : 0) + ((fvf & D3DFVF_SPECULAR) ? 4 : 0);
  const std::vector<Triangle> triangles = Triangles(r);

  ObjText obj;
  obj.Reserve(static_cast<std::size_t>(count) * 120 + triangles.size() * 40 + 256);
  obj << "# mesh \"" << r.label << "\": " << count << " vertices, " << triangles.size()
      << " triangles\n";
  obj << "o " << FileStem(r.label) << '\n';
  for (UINT k = 0; k < count; ++k) {
    const std::uint8_t* v = base + static_cast<std::size_t>(k) * stride;
    D3DXVECTOR3 p;
    std::memcpy(&p, v, 12);
    // Positions go out in world space, and TransformCoord also divides by w.
    D3DXVec3TransformCoord(&p, &p, &r.world);
    obj << "v ";
    obj.G(p.x, 9) << ' ';
    obj.G(p.y, 9) << ' ';
    obj.G(p.z, 9);
    if (hasColour) {
      DWORD c;
      std::memcpy(&c, v + colourAt, 4);
      obj << ' ';
      // The DWORD holds alpha, red, green and blue from the top byte down. Alpha is dropped, and a
      // byte of 128 is written as 0.501961.
      obj.G(((c >> 16) & 0xFF) / 255.0, 6) << ' ';
      obj.G(((c >> 8) & 0xFF) / 255.0, 6) << ' ';
      obj.G((c & 0xFF) / 255.0, 6);
    }
    obj << '\n';
  }
  if (hasUv) {
    for (UINT k = 0; k < count; ++k) {
      float uv[2];
      std::memcpy(uv, base + static_cast<std::size_t>(k) * stride + uvAt, 8);
      // OBJ's v runs upwards, Direct3D's downwards.
      obj << "vt ";
      obj.G(uv[0], 9) << ' ';
      obj.G(1.0f - uv[1], 9) << '\n';
    }
  }
  if (hasNormal) {
    for (UINT k = 0; k < count; ++k) {
      D3DXVECTOR3 n;
      std::memcpy(&n, base + static_cast<std::size_t>(k) * stride + normalAt, 12);
      // Normalizing after TransformNormal removes any scale in the world matrix.
      D3DXVec3TransformNormal(&n, &n, &r.world);
      D3DXVec3Normalize(&n, &n);
      obj << "vn ";
      obj.G(n.x, 9) << ' ';
      obj.G(n.y, 9) << ' ';
      obj.G(n.z, 9) << '\n';
    }
  }
  for (const Triangle& t : triangles) {
    // OBJ counts from 1, and v, vt and vn each have one line per vertex in the same order. One
    // number therefore serves all three, so vertex 0 is written f 1/1/1.
    const std::uint32_t f[3] = {t.a + 1, t.b + 1, t.c + 1};
    obj << 'f';
    for (std::uint32_t i : f) {
      obj << ' ' << i;
      if (hasUv && hasNormal)
        obj << '/' << i << '/' << i;
      else if (hasUv)
        obj << '/' << i;
      else if (hasNormal)
        obj << "//" << i;
    }
    obj << '\n';
  }

  std::filesystem::path temp = file;
  temp += ".tmp";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    if (error) *error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::fwrite(obj.Text().data(), 1, obj.Text().size(), out);
  // Checked before fclose, whose flush can also fail, so both count.
  const bool ok = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !ok) {
    if (error) *error = "cannot write " + temp.string();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    if (error) *error = "cannot write " + file.string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

// Returns the number of files written, or -1 with *error set when error is not null.
int DumpMeshesObj(Engine& engine, const std::filesystem::path& dir, std::string* error) {
  IDirect3DDevice9* device = FindDevice(engine);
  if (!device) {
    if (error) *error = "the engine has no render device";
    return -1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot make " + dir.string() + ": " + ec.message();
    return -1;
  }
  int written = 0;
  std::set<std::string> used;
  try {
    for (const D3DDrawRecord& r : device->FrameDraws()) {
      if (!r.vertices || r.stride < 12) continue;
      std::string stem = FileStem(r.label);
      // Repeated stems get -2, -3 and so on, so three draws labelled "rock" give rock.obj,
      // rock-2.obj and rock-3.obj.
      for (int n = 2; used.count(stem); ++n) stem = FileStem(r.label) + "-" + std::to_string(n);
      used.insert(stem);
      // The first failure returns -1, and files already written stay on disk.
      if (!WriteObj(r, dir / (stem + ".obj"), error)) return -1;
      ++written;
    }
  } catch (const std::exception& e) {
    if (error) *error = std::string("mesh dump failed: ") + e.what();
    return -1;
  }
  return written;
}

}  // namespace kestrum
