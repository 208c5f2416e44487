// Long saved blocks go between the channel and the file without the whole
// text in memory: they must come back byte for byte wherever they fall
// against the pieces the file is read in, escapes and all, and a damaged one
// must still fail the load. Comments come back as they were written,
// whatever they hold.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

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
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(dir / "a.json")));
    EXPECT_TRUE(fx.engine.Graph().LoadDamage().empty());
    // Saved again, the same bytes: the text of the block is what it was.
    ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "b.json")));
    const std::string saved = Read(dir / "b.json");
    EXPECT_NE(saved.find("\"" + Base64(Bytes(n)) + "\""), std::string::npos);
    EXPECT_EQ(fx.engine.SaveProjectText(), saved);
  }
}

TEST(ProjectBlocks, ManyLongBlocksEachComeBackToTheirOwnChannel) {
  // Past ten long blocks, each still finds its own bytes.
  const std::size_t n = 5000;
  std::string le(4, '\0');
  for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(n >> (8 * i));
  std::vector<std::string> data;
  std::string text = R"({"kestrum-project": 1, "channels": [)";
  for (int k = 0; k < 12; ++k) {
    std::string bytes = Bytes(n);
    bytes[0] = static_cast<char>(k);
    data.push_back(Base64(bytes));
    text += (k ? ", " : "") + std::string(R"({"id": "s)") + std::to_string(k) +
            R"(", "type": "ByteStore", "blocks": [{"tag": "BUFS", "data": ")" + Base64(le) +
            R"("}, {"tag": "BUFV", "data": ")" + data.back() + R"("}]})";
  }
  text += "]}";
  // Loaded and saved, then the saved file loaded and saved again.
  TempDir dir;
  Write(dir / "0.json", text);
  std::string saved[2];
  for (int round = 0; round < 2; ++round) {
    Fixture fx;
    const fs::path from = dir / (std::to_string(round) + ".json"), to = dir / (std::to_string(round + 1) + ".json");
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(from)));
    ASSERT_TRUE(Succeeded(fx.engine.SaveProject(to)));
    saved[round] = Read(to);
  }
  std::size_t at = 0;
  for (int k = 0; k < 12; ++k) {
    at = saved[0].find("\"" + data[k] + "\"", at);
    ASSERT_NE(at, std::string::npos) << "s" << k;
  }
  EXPECT_EQ(saved[1], saved[0]);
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
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(dir / "a.json")));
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
    const ProjectResult load = fx.engine.LoadProject(dir / "a.json");
    EXPECT_FALSE(load);
    EXPECT_NE(load.message.find(R"(channels[0] (id "store"): blocks[1]: "data" is not valid base64)"), std::string::npos)
        << load.message;
    EXPECT_NE(fx.engine.Graph().FindChannel("kept"), nullptr);
  }
}

namespace {

// Splits JSON text into its strings, numbers and literals as written.
std::vector<std::string> Scalars(const std::string& json) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (c == '"') {
      std::size_t e = i + 1;
      while (json[e] != '"') e += json[e] == '\\' ? 2 : 1;
      out.push_back(json.substr(i, e + 1 - i));
      i = e + 1;
    } else if (std::strchr("-0123456789tfn", c)) {
      const std::size_t e = json.find_first_of(",]} \n", i);
      out.push_back(json.substr(i, e - i));
      i = e;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

TEST(ProjectBlocks, CommentsAreKeptAsWritten) {
  const std::string longText = Base64(Bytes(6000));
  const std::size_t n = 5000;
  const std::string store = Base64(Bytes(n));
  const struct {
    std::string comment;
    std::string key = "\"comment\"";  // as the file writes it
  } cases[] = {
      {R"({"data": ")" + longText + R"("})"},
      {R"([3.141592653589793, 18446744073709551616, -0, 1E5, 0.1e-2, 1e38, true, null])"},
      {R"({"channels": [{"id": "x", "blocks": [{"tag": "BUFV", "data": ")" + longText + R"("}]}]})"},
      {R"("caf\u00e9 \"quoted\" \/ \ud83d\ude00")"},
      {R"({"a": [], "b": {}, "c": [{"d": [1, 2]}], "e": "", "f": false})"},
      {R"([1E5, 0.1e-2, -0])", R"("\u0063omment")"},
  };
  for (const auto& [comment, key] : cases) {
    SCOPED_TRACE(key + ": " + comment.substr(0, 80));
    std::string le(4, '\0');
    for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(n >> (8 * i));
    // The same comment for the project and a channel, beside a long block; a
    // byte-order mark before the document, which the parser allows.
    const std::string text = "\xEF\xBB\xBF{\"kestrum-project\": 1, " + key + ": " + comment +
                             R"(, "channels": [{"id": "store", "type": "ByteStore", )" + key + ": " + comment +
                             R"(, "blocks": [{"tag": "BUFS", "data": ")" + Base64(le) +
                             R"("}, {"tag": "BUFV", "data": ")" + store + R"("}]}]})";
    TempDir dir;
    Write(dir / "a.json", text);
    Fixture fx;
    ASSERT_TRUE(Succeeded(fx.engine.LoadProject(dir / "a.json")));
    ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "b.json")));
    const std::string saved = Read(dir / "b.json");
    EXPECT_EQ(fx.engine.SaveProjectText(), saved);
    EXPECT_NE(saved.find("\"" + store + "\""), std::string::npos);

    // Every string and number as it was written, in the library's layout of
    // the document around it.
    const auto expected = nlohmann::ordered_json::parse(comment);
    const auto doc = nlohmann::ordered_json::parse(saved);
    EXPECT_EQ(doc["comment"], expected);
    EXPECT_EQ(doc["channels"][0]["comment"], expected);
    auto count = [](const std::string& in, const std::string& what) {
      std::size_t k = 0;
      for (std::size_t at = 0; (at = in.find(what, at)) != std::string::npos; at += what.size()) ++k;
      return k;
    };
    for (const std::string& scalar : Scalars(comment))
      EXPECT_GE(count(saved, scalar), 2 * count(comment, scalar)) << scalar;
    // Laid out as the library lays out a value at that depth.
    auto laidOut = [&](int indent) {
      std::string t = expected.dump(2);
      for (std::size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 1 + indent)
        t.insert(at + 1, std::string(indent, ' '));
      return t;
    };
    if (Scalars(expected.dump()) == Scalars(comment)) {  // where the library writes each scalar as it was
      EXPECT_NE(saved.find("\n  \"comment\": " + laidOut(2) + ",\n"), std::string::npos) << saved;
      EXPECT_NE(saved.find("\n      \"comment\": " + laidOut(6) + ",\n"), std::string::npos) << saved;
    }

    // And the saved text, loaded from memory this time, saves the same again.
    Fixture again;
    ASSERT_TRUE(Succeeded(again.engine.LoadProjectText(saved)));
    EXPECT_EQ(again.engine.SaveProjectText(), saved);
  }
}
