// Long saved blocks go between the channel and the file without the whole
// text in memory: they must come back byte for byte wherever they fall
// against the pieces the file is read in, escapes and all, and a damaged one
// must still fail the load.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string Base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out;
}

// Bytes whose base64 holds '/' and '+' as well as letters.
std::string Bytes(std::size_t n) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
  return b;
}

// A ByteStore project whose "BUFV" text is `data` (base64 of `count` bytes),
// with `pad` spaces before the channels so the text falls where a test wants.
std::string StoreProject(std::size_t count, const std::string& data, std::size_t pad = 0) {
  std::string le(4, '\0');
  for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(count >> (8 * i));
  return "{" + std::string(pad, ' ') + R"("kestrum-project": 1, "channels": [{"id": "store", "type": "ByteStore", "blocks": [{"tag": "BUFS", "data": ")" +
         Base64(le) + R"("}, {"tag": "BUFV", "data": ")" + data + R"("}]}]})";
}

}  // namespace

TEST(ProjectBlocks, LongBlocksComeBackByteForByte) {
  // Short and long, padded two ways, and across the pieces a file is read in.
  for (std::size_t n : {std::size_t{3000}, std::size_t{5000}, std::size_t{5001}, std::size_t{786433},
                        std::size_t{3u << 20}}) {
    SCOPED_TRACE(n);
    TempDir dir;
    const std::string text = StoreProject(n, Base64(Bytes(n)));
    Write(dir / "a.json", text);
    Fixture fx;
    std::string error;
    ASSERT_TRUE(fx.engine.LoadProject(dir / "a.json", &error)) << error;
    EXPECT_TRUE(fx.engine.LoadDamage().empty());
    // Saved again, the same bytes: the text of the block is what it was.
    ASSERT_TRUE(fx.engine.SaveProject(dir / "b.json", &error)) << error;
    const std::string saved = Read(dir / "b.json");
    EXPECT_NE(saved.find("\"" + Base64(Bytes(n)) + "\""), std::string::npos);
    EXPECT_EQ(fx.engine.SaveProjectText(), saved);
  }
}

TEST(ProjectBlocks, EscapesInALongBlockAnywhereInThePieces) {
  // "\/" is a JSON escape for '/', which base64 holds: the block is whole
  // after unescaping. The escape falls early, after the first piece of the
  // file, and with its backslash as the last byte of the first piece.
  const std::size_t n = 1500000;
  const std::string plain = Base64(Bytes(n));
  const std::string prefix = StoreProject(n, "");
  const std::size_t dataAt = prefix.size() - std::string(R"("}]}]})").size();
  const std::size_t piece = 1 << 20;
  for (std::size_t slash : {plain.find('/'), plain.find('/', piece), std::string::npos}) {
    std::string data = plain;
    std::size_t pad = 0;
    if (slash == std::string::npos) {  // the backslash ends the first piece
      slash = plain.find('/', piece - dataAt - 100);
      pad = piece - 1 - (dataAt + slash);
    }
    SCOPED_TRACE(slash);
    data.insert(slash, "\\");
    TempDir dir;
    Write(dir / "a.json", StoreProject(n, data, pad));
    if (pad) {
      ASSERT_EQ(Read(dir / "a.json")[piece - 1], '\\');
    }
    Fixture fx;
    std::string error;
    ASSERT_TRUE(fx.engine.LoadProject(dir / "a.json", &error)) << error;
    EXPECT_NE(fx.engine.SaveProjectText().find("\"" + plain + "\""), std::string::npos);
  }
}

TEST(ProjectBlocks, ADamagedLongBlockFailsTheLoad) {
  const std::size_t n = 600000;
  for (const std::size_t at : {std::size_t{10}, std::size_t{700000}, std::size_t{799998}}) {
    SCOPED_TRACE(at);
    std::string data = Base64(Bytes(n));
    ASSERT_LT(at, data.size());
    data[at] = '!';
    TempDir dir;
    Write(dir / "a.json", StoreProject(n, data));
    Fixture fx;
    fx.Make("Value", "kept");
    std::string error;
    EXPECT_FALSE(fx.engine.LoadProject(dir / "a.json", &error));
    EXPECT_NE(error.find(R"(channels[0] (id "store"): blocks[1]: "data" is not valid base64)"), std::string::npos)
        << error;
    EXPECT_NE(fx.engine.Find("kept"), nullptr);
  }
}
