// ByteStore through the engine: storing files, the project round trip, damaged blocks.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "ByteStore.h"
#include "testkit.h"
#include "tone.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Copies the store's current bytes so they can still be compared after a later call replaces the
// buffer.
std::vector<std::uint8_t> Held(ByteStore* s) {
  const auto* p = static_cast<const std::uint8_t*>(s->GetData());
  return std::vector<std::uint8_t>(p, p + s->GetDataSize());
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Byte i is seed + 7·i modulo 256: Pattern(3, 1) gives 1, 8, 15. Different seeds give contents
// that tell the files apart.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// StoreFile takes a non-const char*, so the path goes into a local string whose buffer can be
// passed.
void Store(ByteStore* s, const std::filesystem::path& path) {
  std::string p = path.string();
  s->StoreFile(p.data());
}

// A store whose output is linked to a value channel that starts at -1, so any write shows, plus a
// temporary directory for the files each test writes.
struct Rig {
  Fixture fx;
  ByteStore* store = fx.Make<ByteStore>("ByteStore", "store");
  Zel_FloatChannel* out = fx.Float(-1, "out");
  TempDir dir;
  Rig() { fx.Link(store, 0, out); }
};

std::vector<VyrFileSaver::Block> Blocks(std::initializer_list<std::pair<const char*, std::vector<std::uint8_t>>> list) {
  std::vector<VyrFileSaver::Block> out;
  for (const auto& [tag, data] : list) out.push_back(VyrFileSaver::Block{tag, data});
  return out;
}

// The same low-byte-first order SaveChannel writes: 5 gives 05 00 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

TEST(ByteStore, TypeLinkAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("ByteStore");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "2ABDCD93-93A0-4D51-8930-1A1ABE20A69F");
  // The type names itself as its own base, and the record's flags are 1 and reserved is 0.
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  EXPECT_EQ(std::filesystem::path(t->file).filename(), "ByteStore.so");

  auto* s = fx.Make<ByteStore>("ByteStore", "s");
  EXPECT_STREQ(s->GetChannelName(), "ByteStore");
  const auto& links = ChannelGraph::DeclaredLinks(s);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_STREQ(links[0].displayName, "OUT: stored bytes");
  EXPECT_STREQ(links[0].acceptedType.typeName, "Value");
  EXPECT_EQ(links[0].acceptedType.typeGuid, kFloatChannelGuid);
  EXPECT_EQ(links[0].linkIndex, 0);

  const auto& deps = fx.engine.Graph().RecordOf(s)->dependencies.entries;
  // Exactly two library dependencies, in the order DoDependencyInit adds them.
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");

  // A new store holds 11 zero bytes.
  EXPECT_EQ(Held(s), std::vector<std::uint8_t>(11, 0));
}

TEST(ByteStore, StoresAFileAndReportsItsSize) {
  Rig r;
  const auto bytes = Pattern(100000, 3);
  WriteFile(r.dir / "song.bin", bytes);
  r.fx.ClearLog();
  // The log shows the size before the read and the amount after it, here 100000 both times.
  Store(r.store, r.dir / "song.bin");
  EXPECT_EQ(Held(r.store), bytes);
  EXPECT_EQ(r.fx.Infos(),
            (std::vector<std::string>{"Total file size is:", "100000", "amount successfully read:", "100000"}));
  EXPECT_TRUE(r.fx.Errors().empty());
  // Running the store publishes its count, so out changes from -1 to 100000.
  r.fx.Run(r.store);
  EXPECT_EQ(r.out->GetFloat(), 100000.0f);

  // A second file replaces the first, bytes and count.
  const auto second = Pattern(17, 99);
  WriteFile(r.dir / "second.bin", second);
  Store(r.store, r.dir / "second.bin");
  EXPECT_EQ(Held(r.store), second);
  r.fx.Run(r.store);
  EXPECT_EQ(r.out->GetFloat(), 17.0f);

  // An empty file gives an empty store.
  WriteFile(r.dir / "empty.bin", {});
  r.fx.ClearLog();
  Store(r.store, r.dir / "empty.bin");
  // Even an empty file leaves a non-null buffer, since new BYTE[0] still gives a pointer.
  EXPECT_EQ(r.store->GetDataSize(), 0u);
  EXPECT_NE(r.store->GetData(), nullptr);
  EXPECT_EQ(r.fx.Infos(), (std::vector<std::string>{"Total file size is:", "0", "amount successfully read:", "0"}));
  r.fx.Run(r.store);
  EXPECT_EQ(r.out->GetFloat(), 0.0f);
}

TEST(ByteStore, AnsiPathReachesTheFileSystemAsUtf8) {
  Rig r;
  const auto bytes = Pattern(300, 1);
  WriteFile(r.dir / "caf\xC3\xA9 \xE2\x82\xAC.bin", bytes);  // "café €.bin"
  // The path is handed over in the host's single-byte encoding; it finds the file written under
  // the UTF-8 name only if the store converts it.
  Store(r.store, r.dir / "caf\xE9 \x80.bin");
  EXPECT_EQ(Held(r.store), bytes);
}

TEST(ByteStore, FilesThatCannotBeReadLeaveTheStoreAsItWas) {
  Rig r;
  const auto kept = Pattern(64, 5);
  WriteFile(r.dir / "kept.bin", kept);
  Store(r.store, r.dir / "kept.bin");

  // A 4 GiB file, sparse so that it takes no disk space.
  const auto huge = r.dir / "huge.bin";
  { std::ofstream(huge).close(); }
  // Exactly 4 GiB, one byte past the largest count a DWORD holds.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(4) << 30), 0);

  struct Case {
    std::filesystem::path path;
    std::vector<std::string> errors;
  } cases[] = {
      {r.dir / "missing.bin", {"failed to read file size with error:", std::to_string(ENOENT)}},
      {r.dir.path(), {"failed to read file size with error:", std::to_string(EISDIR)}},
      {"", {"failed to read file size with error:", std::to_string(ENOENT)}},
      {huge, {"ByteStore: the file is 4 GiB or more, too large to store; the store keeps its bytes"}},
  };
  // Each case must log only its errors and no size lines, and must keep the 64 bytes stored first.
  for (const Case& c : cases) {
    r.fx.ClearLog();
    Store(r.store, c.path);
    EXPECT_EQ(r.fx.Errors(), c.errors) << c.path;
    EXPECT_TRUE(r.fx.Infos().empty()) << c.path;
    EXPECT_EQ(Held(r.store), kept) << c.path;
  }
}

// The system's own files do not hold what their size says: /proc's give 0
// and make their text as it is read; sysfs's give a page and hold a line.
TEST(ByteStore, FilesThatDoNotHoldTheirSizeLeaveTheStoreAsItWas) {
  std::filesystem::path shortFile;
  std::string size, held;
  // The first candidate whose reported size is larger than what a read yields becomes the
  // short-file case; if neither qualifies, the test is skipped.
  for (const char* candidate : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(candidate, ec);
    const auto text = ReadBytes(candidate);
    if (!ec && n > text.size()) {
      shortFile = candidate;
      size = std::to_string(n);
      held = std::to_string(text.size());
      break;
    }
  }
  if (shortFile.empty()) GTEST_SKIP() << "no sysfs file that holds less than its size";
  const std::string keeps = "; the store keeps its bytes";
  struct Case {
    std::filesystem::path path;
    std::vector<std::string> infos, errors;
  } cases[] = {
      {"/proc/cpuinfo",
       {"Total file size is:", "0", "amount successfully read:", "0"},
       {"ByteStore: the file holds more than the 0 bytes its size gives (a file the system makes as it is read, or "
        "one still growing)" + keeps}},
      {shortFile,
       {"Total file size is:", size, "amount successfully read:", held},
       {"ByteStore: the file ended after " + held + " of its " + size + " bytes" + keeps}},
  };
  Rig r;
  const auto kept = Pattern(64, 5);
  WriteFile(r.dir / "kept.bin", kept);
  Store(r.store, r.dir / "kept.bin");
  // After each refused read, running the store must still report 64.
  for (const Case& c : cases) {
    r.fx.ClearLog();
    Store(r.store, c.path);
    EXPECT_EQ(r.fx.Infos(), c.infos) << c.path;
    EXPECT_EQ(r.fx.Errors(), c.errors) << c.path;
    EXPECT_EQ(Held(r.store), kept) << c.path;
    r.fx.Run(r.store);
    EXPECT_EQ(r.out->GetFloat(), 64.0f) << c.path;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child with little address space, a 1 GiB file cannot be allocated.
[[noreturn]] void StoreWithoutMemory() {
  // Runs in a child process so the address-space limit stays out of the other tests. Exit code 2
  // or 3 marks a failed set-up, 1 a wrong result and 0 success.
  Rig r;
  const auto kept = Pattern(64, 5);
  WriteFile(r.dir / "kept.bin", kept);
  Store(r.store, r.dir / "kept.bin");
  const auto big = r.dir / "big.bin";
  { std::ofstream(big).close(); }
  if (::truncate(big.c_str(), static_cast<off_t>(1) << 30) != 0) std::_Exit(2);
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // The current virtual size (statm's first field, in pages) times the page size, plus 256 MiB:
  // enough room for the store to keep running, but too little for the 1 GiB buffer.
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  r.fx.ClearLog();
  Store(r.store, big);
  const auto errors = r.fx.Errors();
  const bool ok = Held(r.store) == kept && errors.size() == 1 &&
                  errors[0] == "ByteStore: not enough memory for the file; the store keeps its bytes";
  // std::_Exit ends the child without running destructors or atexit handlers.
  std::_Exit(ok ? 0 : 1);
}

TEST(ByteStoreDeathTest, FailedAllocationKeepsTheOldBytesAndCount) {
  EXPECT_EXIT(StoreWithoutMemory(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ByteStore, ProjectRoundTripCarriesTheSong) {
  TempDir dir;
  const auto song = dir / "song.ogg";
  ASSERT_TRUE(WriteTone(song, ToneFormat::Vorbis, 44100, 2, 2.0));
  const auto bytes = ReadBytes(song);
  const auto project = dir / "project.json";
  {
    Fixture fx;
    auto* s = fx.Make<ByteStore>("ByteStore", "store");
    // This second store never gets a file, so after the load it must still hold its 11 zero bytes.
    fx.Make<ByteStore>("ByteStore", "fresh");
    Store(s, song);
    ASSERT_TRUE(Succeeded(fx.engine.SaveProject(project)));
  }
  // With the song removed, the loaded bytes can only come from the project.
  std::filesystem::remove(song);
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(project)));
  EXPECT_EQ(Held(static_cast<ByteStore*>(fx.engine.Graph().FindChannel("store"))), bytes);
  EXPECT_EQ(Held(static_cast<ByteStore*>(fx.engine.Graph().FindChannel("fresh"))), std::vector<std::uint8_t>(11, 0));
  EXPECT_TRUE(fx.Errors().empty());
}

TEST(ByteStore, SavesCountThenBytes) {
  Rig r;
  const auto bytes = Pattern(5, 0x40);
  WriteFile(r.dir / "five.bin", bytes);
  Store(r.store, r.dir / "five.bin");
  VyrFileSaver saver;
  // A fresh saver records the blocks, so the test can check their tags, order and contents
  // directly.
  ASSERT_TRUE(r.store->SaveChannel(saver));
  ASSERT_EQ(saver.Blocks().size(), 2u);
  EXPECT_EQ(saver.Blocks()[0].tag, "BUFS");
  EXPECT_EQ(saver.Blocks()[0].data, Le32(5));
  EXPECT_EQ(saver.Blocks()[1].tag, "BUFV");
  EXPECT_EQ(saver.Blocks()[1].data, bytes);
  EXPECT_TRUE(saver.Error().empty());
}

// Each case starts from a store holding 64 pattern bytes and feeds the listed blocks to
// LoadChannel. baseValid false makes the base load fail, the only case expected to return false.
TEST(ByteStore, LoadTable) {
  const auto old = Pattern(64, 5);
  const auto fresh = Pattern(6, 200);
  const std::string keeps = "; the store keeps its bytes";
  struct Case {
    const char* name;
    std::vector<VyrFileSaver::Block> blocks;
    bool baseValid;
    bool result;
    std::vector<std::uint8_t> held;
    std::vector<std::string> errors;
  } cases[] = {
      {"no blocks", {}, true, true, old, {}},
      {"count only", Blocks({{"BUFS", Le32(6)}}), true, true, old, {}},
      {"both", Blocks({{"BUFS", Le32(6)}, {"BUFV", fresh}}), true, true, fresh, {}},
      {"empty", Blocks({{"BUFS", Le32(0)}, {"BUFV", {}}}), true, true, {}, {}},
      {"bytes without count", Blocks({{"BUFV", fresh}}), true, true, old, {}},
      {"base load fails", Blocks({{"BUFS", Le32(6)}, {"BUFV", fresh}}), false, false, old, {}},
      {"short count block", Blocks({{"BUFS", {6, 0, 0}}, {"BUFV", fresh}}), true, true, old,
       {"ByteStore: the saved byte count (BUFS) holds 3 bytes instead of 4" + keeps}},
      {"long count block", Blocks({{"BUFS", std::vector<std::uint8_t>(4096, 0x41)}, {"BUFV", fresh}}), true, true, old,
       {"ByteStore: the saved byte count (BUFS) holds 4096 bytes instead of 4" + keeps}},
      {"short bytes", Blocks({{"BUFS", Le32(7)}, {"BUFV", fresh}}), true, true, old,
       {"ByteStore: the saved bytes (BUFV) are 6 bytes for a count of 7" + keeps}},
      {"long bytes", Blocks({{"BUFS", Le32(5)}, {"BUFV", fresh}}), true, true, old,
       {"ByteStore: the saved bytes (BUFV) are 6 bytes for a count of 5" + keeps}},
      {"count far beyond the bytes", Blocks({{"BUFS", Le32(0xFFFFFFFFu)}, {"BUFV", fresh}}), true, true, old,
       {"ByteStore: the saved bytes (BUFV) are 6 bytes for a count of 4294967295" + keeps}},
  };
  // Each case gets a fresh Rig, so the table rows do not affect one another.
  for (const Case& c : cases) {
    Rig r;
    WriteFile(r.dir / "old.bin", old);
    Store(r.store, r.dir / "old.bin");
    r.fx.ClearLog();
    VyrFileLoader loader(c.blocks, c.baseValid);
    Vyr_ChannelGroup group(&r.fx.engine);
    EXPECT_EQ(r.store->LoadChannel(loader, &group), c.result) << c.name;
    EXPECT_EQ(Held(r.store), c.held) << c.name;
    EXPECT_EQ(r.fx.Errors(), c.errors) << c.name;
    r.fx.Run(r.store);
    // The output must match the held count, so a refused load still reports 64.
    EXPECT_EQ(r.out->GetFloat(), static_cast<float>(c.held.size())) << c.name;
  }
}

TEST(ByteStore, DamagedProjectFileLoadsWithTheStoreUntouched) {
  // A project written by hand whose "BUFV" block is shorter than its count.
  Fixture fx;
  // The expected error shows a BUFS count of 8 against a BUFV block of 3 bytes.
  const std::string text = R"({"kestrum-project": 1, "channels": [{"id": "store", "type": "ByteStore",
      "blocks": [{"tag": "BUFS", "data": "CAAAAA=="}, {"tag": "BUFV", "data": "AQID"}]}]})";
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(text)));
  auto* s = static_cast<ByteStore*>(fx.engine.Graph().FindChannel("store"));
  // The project load as a whole succeeds, and the store keeps its initial 11 zero bytes.
  EXPECT_EQ(Held(s), std::vector<std::uint8_t>(11, 0));
  EXPECT_EQ(fx.Errors(), (std::vector<std::string>{
                             "ByteStore: the saved bytes (BUFV) are 3 bytes for a count of 8; the store keeps its bytes"}));
}
