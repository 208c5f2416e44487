/*
 * Tests the keyed table through a fixture that links a text channel as its key. Covers key
 * validity at the length limit, reads that never insert, the exact saved bytes and their order,
 * and a table of malformed loads. Also covers a project round trip, the number printer and the
 * declared type. Saved() decodes a save back into a std::map, so tables compare by content.
 */
#include "KeyedTableEntry.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

// Blocks compare by tag and bytes.
inline bool operator==(const VyrFileSaver::Block& a, const VyrFileSaver::Block& b) {
  // Only the tag and the data bytes take part in the comparison.
  return a.tag == b.tag && a.data == b.data;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Blocks = std::vector<VyrFileSaver::Block>;
using Table = std::map<std::string, float>;

// Little-endian, as the channel writes it: 13 gives 0D 00 00 00.
Bytes U32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The count, the bytes and a terminating 0. Sized once: GCC 12 at -O3 takes an
// insert after the count for a write past it (-Warray-bounds).
Bytes KeyBytes(const std::string& key) {
  // resize zero-fills the buffer, so the byte after the copied key is the terminator.
  Bytes b = U32(static_cast<std::uint32_t>(key.size() + 1));
  b.resize(4 + key.size() + 1);
  std::memcpy(b.data() + 4, key.data(), key.size());
  return b;
}

Bytes FloatBytes(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}

// Builds a well-formed save in which each size block claims exactly its blob's length.
Blocks FourBlocks(const Bytes& keys, const Bytes& values) {
  return {{"LSSS", U32(static_cast<std::uint32_t>(keys.size()))}, {"LSSB", keys},
          {"LSFS", U32(static_cast<std::uint32_t>(values.size()))}, {"LSFB", values}};
}

class KeyedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    entry = fx.Make<Zel_KeyedTableEntry>("KeyedTableEntry");
    ASSERT_NE(entry, nullptr);
    // The key starts empty, so the entry has no valid key until a test sets one.
    key = fx.Text("");
    fx.Link(entry, 0, key);
  }

  void Set(const std::string& k, float v) {
    key->SetString(k.c_str());
    entry->SetFloat(v);
  }
  float Get(const std::string& k) {
    key->SetString(k.c_str());
    return entry->GetFloat();
  }
  Blocks Save() {
    VyrFileSaver saver;
    EXPECT_TRUE(entry->SaveChannel(saver));
    EXPECT_EQ(saver.Error(), "");
    return saver.Blocks();
  }
  // The table as a save shows it.
  Table Saved() {
    Table t;
    const Blocks b = Save();
    std::size_t k = 0, w = 0;
    // Walks keys and values in step and takes n - 1 bytes, which drops the stored zero. This
    // relies on each length being at least 1, as the channel writes n + 1.
    while (k < b[1].data.size()) {
      std::uint32_t n;
      std::memcpy(&n, &b[1].data[k], 4);
      float f;
      std::memcpy(&f, &b[3].data[w], 4);
      t[std::string(reinterpret_cast<const char*>(&b[1].data[k + 4]), n - 1)] = f;
      k += 4 + n;
      w += 4;
    }
    return t;
  }
  bool Load(Blocks blocks, bool baseValid = true) {
    VyrFileLoader loader(std::move(blocks), baseValid);
    return entry->LoadChannel(loader, nullptr);
  }

  Fixture fx;
  Zel_KeyedTableEntry* entry = nullptr;
  Zel_StringChannel* key = nullptr;
};

TEST_F(KeyedTable, KeyValidity) {
  // 499 bytes is the longest key accepted; 500 is refused because the count reaches the limit.
  const std::string k499(499, 'k'), k500(500, 'k');
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {{"", false}, {"k", true}, {k499, true}, {k500, false}, {std::string(5000, 'x'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    entry->ClearMap();
    // The anchor exposes a refused key: the base value stays at 7 and the table holds only the
    // anchor.
    Set("anchor", 7.0f);
    Set(c.key, 3.0f);
    EXPECT_EQ(entry->GetFloat(), c.valid ? 3.0f : 7.0f);
    Table expected{{"anchor", 7.0f}};
    if (c.valid) expected[c.key] = 3.0f;
    EXPECT_EQ(Saved(), expected);
  }
  // Without the child, reads and writes leave everything as it was.
  fx.engine.Graph().Unlink(entry, 0);
  entry->SetFloat(9.0f);
  EXPECT_EQ(entry->GetFloat(), 7.0f);
  fx.Run(entry);
  EXPECT_EQ(entry->GetFloat(), 7.0f);
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(KeyedTable, ReadsNeverInsert) {
  Set("song", 2.0f);
  // Reading an absent key returns 0 and sets the base to 0, yet the later save shows only "song".
  EXPECT_EQ(Get("absent"), 0.0f);
  EXPECT_EQ(entry->GetFloat(), 0.0f);
  Set("song", 5.0f);
  EXPECT_EQ(Saved(), (Table{{"song", 5.0f}}));
  fx.Run(entry);  // a run refreshes the value from the table
  EXPECT_EQ(entry->GetFloat(), 5.0f);
  entry->ClearMap();
  // ClearMap empties the table, so reading "song" finds nothing and gives 0.
  EXPECT_EQ(Get("song"), 0.0f);
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(KeyedTable, SavesExactBytesInUnsignedByteOrder) {
  EXPECT_EQ(Save(), FourBlocks({}, {}));

  Set("a", 1.5f);
  Set("bc", -2.0f);
  const Blocks example = Save();
  // "a" is stored as length 2, 0x61, 0, and "bc" as length 3, 0x62 0x63, 0, making 13 key bytes.
  // 1.5f is 0x3FC00000 and -2.0f is 0xC0000000, each stored low byte first.
  EXPECT_EQ(example, (Blocks{{"LSSS", {0x0D, 0, 0, 0}},
                             {"LSSB", {2, 0, 0, 0, 0x61, 0, 3, 0, 0, 0, 0x62, 0x63, 0}},
                             {"LSFS", {8, 0, 0, 0}},
                             {"LSFB", {0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0}}}));
  EXPECT_TRUE(Load(example));
  EXPECT_EQ(Saved(), (Table{{"a", 1.5f}, {"bc", -2.0f}}));

  entry->ClearMap();
  // Keys sort by unsigned byte. "B" (0x42) precedes the lowercase keys, "a" precedes "ab", and
  // "\x80z" comes last because 0x80 sorts above 'z'.
  for (const char* k : {"ab", "\x80z", "a", "z", "B"}) Set(k, 1.0f);
  EXPECT_EQ(Save()[1].data, Cat({KeyBytes("B"), KeyBytes("a"), KeyBytes("ab"), KeyBytes("z"), KeyBytes("\x80z")}));

  entry->ClearMap();
  const std::string k200(200, 'q');
  Set(k200, 4.0f);
  const Blocks b = Save();
  // 4 length bytes + 200 key bytes + 1 zero = 205, with a stored length of 201.
  EXPECT_EQ(b[1].data.size(), 205u);
  EXPECT_EQ(Bytes(b[1].data.begin(), b[1].data.begin() + 4), U32(201));
  entry->ClearMap();
  EXPECT_TRUE(Load(b));
  EXPECT_EQ(Get(k200), 4.0f);
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(KeyedTable, LoadTable) {
  const Bytes twoKeys = Cat({KeyBytes("a"), KeyBytes("bc")});
  const Bytes twoValues = Cat({FloatBytes(1.0f), FloatBytes(2.0f)});
  const std::string keyError = "LocalScoreStorage: potential map key loading error";
  const std::string valueError = "LocalScoreStorage: potential map value loading error";
  const std::string failed = "LocalScoreStorage: loading failed";
  const Table before{{"old", 9.0f}};
  // Each case starts from a table holding only "old" = 9. A failed load must leave that table, and
  // a successful one replaces it wholesale. lines lists every error in logging order.
  struct Case {
    const char* name;
    Blocks blocks;
    bool result;
    Table table;
    std::vector<std::string> lines;
  } cases[] = {
      {"no blocks", {}, false, before,
       {"LocalScoreStorage: failed to find LSSS", "LocalScoreStorage: failed to find LSFS", failed}},
      {"blob tags missing",
       {{"LSSS", U32(0)}, {"LSFS", U32(0)}},
       false, before,
       {"LocalScoreStorage: failed to find LSSB", "LocalScoreStorage: failed to find LSFB", failed}},
      {"values missing", {{"LSSS", U32(6)}, {"LSSB", KeyBytes("a")}}, false, before,
       {"LocalScoreStorage: failed to find LSFS", failed}},
      {"fewer values than keys", FourBlocks(twoKeys, FloatBytes(1.0f)), true, {{"a", 1.0f}}, {keyError}},
      {"fewer keys than values", FourBlocks(KeyBytes("a"), twoValues), true, {{"a", 1.0f}}, {valueError}},
      {"duplicate key: the last wins", FourBlocks(Cat({KeyBytes("a"), KeyBytes("a")}), twoValues), true,
       {{"a", 2.0f}}, {}},
      {"empty key and a key without its zero",
       FourBlocks(Cat({U32(0), U32(2), {'x', 'y'}}), twoValues), true, {{"", 1.0f}, {"xy", 2.0f}}, {}},
      {"length above 500 stops the reading",
       FourBlocks(Cat({KeyBytes("a"), U32(501), Bytes(501, 'x')}), twoValues), true, {{"a", 1.0f}},
       {keyError, valueError}},
      {"a key running past its blob", FourBlocks(Cat({KeyBytes("a"), U32(40), {'x'}}), twoValues), true,
       {{"a", 1.0f}}, {keyError, valueError}},
      {"size block of 8 bytes",
       {{"LSSS", Cat({U32(6), U32(0)})}, {"LSSB", KeyBytes("a")}, {"LSFS", U32(4)}, {"LSFB", FloatBytes(1)}},
       false, before, {"LocalScoreStorage: LSSS holds 8 bytes instead of 4", failed}},
      {"blob block larger than it claims",
       {{"LSSS", U32(6)}, {"LSSB", Cat({KeyBytes("a"), Bytes(64, 0xEE)})}, {"LSFS", U32(4)}, {"LSFB", FloatBytes(1)}},
       true, {{"a", 1.0f}}, {keyError}},
      {"claimed sizes far beyond the blocks",
       {{"LSSS", U32(0xFFFFFFFF)}, {"LSSB", twoKeys}, {"LSFS", U32(0xFFFFFFFC)}, {"LSFB", twoValues}}, true,
       {{"a", 1.0f}, {"bc", 2.0f}}, {keyError, valueError}},
      {"value blob not a whole number of floats", FourBlocks(KeyBytes("a"), Cat({FloatBytes(1), {1, 2}})), true,
       {{"a", 1.0f}}, {valueError}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry->ClearMap();
    Set("old", 9.0f);
    fx.ClearLog();
    // In "claimed sizes far beyond the blocks", the reads are cut to the real blocks. Both pairs
    // are kept, but both mismatch lines are still logged.
    EXPECT_EQ(Load(c.blocks), c.result);
    EXPECT_EQ(fx.Errors(), c.lines);
    EXPECT_EQ(Saved(), c.table);
  }
  // A base that fails to load: nothing read, nothing written.
  entry->ClearMap();
  Set("old", 9.0f);
  fx.ClearLog();
  // When the base load fails, LoadChannel returns before reading any block, so nothing is logged
  // and "old" stays.
  EXPECT_FALSE(Load(FourBlocks(twoKeys, twoValues), false));
  EXPECT_TRUE(fx.LogTexts().empty());
  EXPECT_EQ(Saved(), before);
}

TEST_F(KeyedTable, ProjectRoundTrip) {
  Set("Ring Path", 9120.0f);
  Set("Song Road", -3.25f);
  // Saving and loading both go through the engine's project text. The channels are found again in
  // the second graph by their record ids.
  const std::string saved = fx.engine.SaveProjectText();
  Fixture other;
  ASSERT_TRUE(Succeeded(other.engine.LoadProjectText(saved)));
  Vyr_Channel* found = other.engine.Graph().FindChannel(fx.engine.Graph().RecordOf(entry)->id);
  ASSERT_NE(found, nullptr);
  ASSERT_STREQ(ChannelGraph::TypeOf(found)->typeName, "KeyedTableEntry");
  auto* loaded = static_cast<Zel_KeyedTableEntry*>(found);
  auto* loadedKey =
      static_cast<Zel_StringChannel*>(other.engine.Graph().FindChannel(fx.engine.Graph().RecordOf(key)->id));
  loadedKey->SetString("Ring Path");
  EXPECT_EQ(loaded->GetFloat(), 9120.0f);
  loadedKey->SetString("Song Road");
  EXPECT_EQ(loaded->GetFloat(), -3.25f);
  EXPECT_TRUE(other.LogTexts().empty());
}

TEST_F(KeyedTable, PrintsNumbersAndDeclaresItsType) {
  entry->pdi(-42);
  entry->pdi(2147483647);
  // pdi logs the decimal text of its argument; the ten digits of 2147483647 fit its 20-byte
  // buffer.
  EXPECT_EQ(fx.Infos(), (std::vector<std::string>{"-42", "2147483647"}));
  const ChannelType* t = ChannelGraph::TypeOf(entry);
  EXPECT_STREQ(t->typeName, "KeyedTableEntry");
  EXPECT_EQ(t->baseTypeGuid, kFloatChannelGuid);
  Vyr_List deps;
  entry->DoDependencyInit(&deps);
  // Dependencies appear in the order DoDependencyInit adds them.
  ASSERT_EQ(deps.entries.size(), 2u);
  EXPECT_EQ(deps.entries[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps.entries[1].library, "MSVCP71.dll");
}

}  // namespace
