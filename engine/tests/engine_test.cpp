/*
 * Tests the engine end to end: channel type records and the shared runtime helpers, plug-in
 * loading from a folder, links between channels, value channels, the tagged block saver and
 * loader, JSON projects, the log, and threads that work beside running frames. Probe, registered
 * by ProbeFixture, has a list link, an any-channel link and a text link, saves two blocks and
 * records window messages, so many tests use it to see what a load, save or dispatch reached.
 * Thrower fails in one named operation so the tests can check how each failure is logged. Tests
 * that need files work in a fresh temporary folder and remove it at the end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "d3d9/back_buffer.h"
#include "kestrum/device_use.h"
#include "pipe_watchdog.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

// Used as both the type and the base type GUID when ProbeFixture registers Probe.
constexpr GUID kProbeGuid = MakeGuid("0C7D5D22-6E0B-4B8E-A1F6-3D2B8C9E7A10");

// A channel with a list link, an any-channel link and a text link; it keeps two
// blocks and records the window messages it receives.
class Probe : public Vyr_Channel {
 public:
  // hostEngine is already set while the constructor runs, which hostAtConstruction captures. One
  // ChildCreation record is refilled for each of the three slots; only the accepted type name and
  // GUID, linkIndex and displayName change, the rest keep the defaults the Records test checks.
  // Slot 0 takes a list of Values (the Links test puts two channels in it), slot 1 takes one
  // channel of any type, slot 2 one Text.
  Probe() {
    hostAtConstruction = hostEngine;
    SetChannelName("Probe");
    ChildCreation c;
    SetChildCreationCount(0);
    std::strcpy(c.acceptedType.typeName, "Value");
    c.acceptedType.typeGuid = kFloatChannelGuid;
    c.linkIndex = -1;
    std::strcpy(c.displayName, "values");
    SetChildCreateType(c, 0);
    std::strcpy(c.acceptedType.typeName, "ChannelCaller");
    c.acceptedType.typeGuid = kAnyChannelGuid;
    c.linkIndex = 1;
    std::strcpy(c.displayName, "anything");
    SetChildCreateType(c, 1);
    std::strcpy(c.acceptedType.typeName, "Text");
    c.acceptedType.typeGuid = kStringChannelGuid;
    c.linkIndex = 2;
    std::strcpy(c.displayName, "text");
    SetChildCreateType(c, 2);
  }
  // The base class saves first; failSave then fails the save after it, which the
  // FailedSaveLeavesTheOldFile test uses. Each block declares its size before its bytes, and the
  // saver compares the two, so CNT is always exactly 4 bytes and DATA as long as the text.
  bool SaveChannel(VyrFileSaver& s) override {
    if (!Vyr_Channel::SaveChannel(s) || failSave) return false;
    s.SaveTag("CNT ");
    s.SaveBlockSize(4);
    s.SaveDataToFile(&count, 4);
    s.SaveTag("DATA");
    s.SaveBlockSize(static_cast<std::uint32_t>(data.size()));
    s.SaveDataToFile(data.data(), static_cast<std::uint32_t>(data.size()));
    return true;
  }
  // Reads the blocks in the order SaveChannel wrote them, as the loader requires. CNT must hold
  // exactly 4 bytes or the load fails; DATA may be empty. The group pointer is kept past the load,
  // as a plug-in might keep it.
  bool LoadChannel(VyrFileLoader& l, Vyr_ChannelGroup* g) override {
    if (!Vyr_Channel::LoadChannel(l, g)) return false;
    group = g;
    if (!l.GetInfoIfTag("CNT ") || l.GetTagDataSize() != 4) return false;
    l.CopyTagDataToPointer(&count, 4);
    if (!l.GetInfoIfTag("DATA")) return false;
    // The string is sized to the block first so the copy fills it whole; an empty DATA block
    // leaves it empty.
    data.resize(l.GetTagDataSize());
    l.CopyTagDataToPointer(data.data(), data.size());
    return true;
  }
  // The long argument carries the address of a WindowMessageEvent; the event type and the
  // message's three fields are stored as one four-word entry.
  void DoEvent(int type, unsigned long d) override {
    const auto* ev = reinterpret_cast<const WindowMessageEvent*>(d);
    events.push_back({static_cast<std::uint32_t>(type), ev->message, ev->wParam, ev->lParam});
  }
  // Subscribes when the engine first initializes the channel; the destructor unsubscribes so no
  // message is sent to a destroyed Probe.
  void OneTimeInitialize() override { hostEngine->SubscribeEvents(this, 1); }
  ~Probe() override { hostEngine->UnsubscribeEvents(this, 1); }

  // What hostEngine held during construction; the Links test expects the engine that made the
  // channel.
  EngineInterface* hostAtConstruction = nullptr;
  Vyr_ChannelGroup* group = nullptr;  // kept, as a plug-in may keep it
  std::uint32_t count = 0;
  std::string data;
  // When set, SaveChannel fails after the base class has saved.
  bool failSave = false;
  std::vector<std::array<std::uint32_t, 4>> events;
};

// Registers Probe as a built-in type whose factory makes a new Probe each time.
struct ProbeFixture : Fixture {
  ProbeFixture() : Fixture(std::string()) {
    engine.RegisterBuiltinType(MakeChannelType("Probe", kProbeGuid, kProbeGuid), [] { return new Probe; });
  }
};

// The folder name joins the process id and the address of the local path; create_directories
// leaves an existing folder as it is.
fs::path TempDir() {
  fs::path d = fs::temp_directory_path() / ("kestrum-test-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(&d)));
  fs::create_directories(d);
  return d;
}

// Binary mode writes the text byte for byte, with no newline translation.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Apart from word1, which starts at 1, a ChildCreation starts empty or zero and accepts any
// channel on no set link.
TEST(Records, DefaultsOfTheEngineConstructors) {
  ChannelType t;
  EXPECT_EQ(t.typeName[0], '\0');
  EXPECT_EQ(t.typeGuid, GUID{});
  ChildCreation c;
  EXPECT_EQ(c.acceptedType.typeGuid, kAnyChannelGuid);
  EXPECT_EQ(c.acceptedType.baseTypeGuid, kAnyChannelGuid);
  EXPECT_EQ(c.linkIndex, -1);
  EXPECT_EQ(c.flag, 0);
  EXPECT_EQ(c.flag2, 0);
  EXPECT_EQ(c.displayName[0], '\0');
  EXPECT_EQ(c.reservedGuid, GUID{});
  EXPECT_EQ(c.word0, 0u);
  EXPECT_EQ(c.word1, 1u);
  // MakeGuid takes lower-case hex and GuidToString prints upper case; ParseGuid takes braces and
  // refuses a non-hex digit.
  EXPECT_EQ(GuidToString(MakeGuid("6e6fb247-4627-4fbe-8973-48344f23881e")), "6E6FB247-4627-4FBE-8973-48344F23881E");
  GUID g;
  EXPECT_TRUE(ParseGuid("{BE69CCC4-CFC1-4362-AC81-767D199BBFC3}", &g));
  EXPECT_EQ(g, kFloatChannelGuid);
  EXPECT_FALSE(ParseGuid("BE69CCC4-CFC1-4362-AC81-767D199BBFCZ", &g));
}

// After srand(1) the shared rand gives a fixed sequence, so any caller that seeds it gets
// repeatable numbers.
TEST(Runtime, SharedRandAndTruncation) {
  kestrum::srand(1);
  EXPECT_EQ(kestrum::rand(), 41);
  EXPECT_EQ(kestrum::rand(), 18467);
  EXPECT_EQ(kestrum::rand(), 6334);
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {{1.9, 1},          {-1.9, -1},       {0.5, 0},        {-0.5, 0},
               {2147483647.0, 2147483647}, {2147483648.0, INT32_MIN}, {-2147483648.0, INT32_MIN},
               {-2147483649.0, INT32_MIN}, {NAN, INT32_MIN}, {INFINITY, INT32_MIN}, {-INFINITY, INT32_MIN}};
  // TruncToInt32 rounds toward zero; anything outside the int32 range, NaN and both infinities
  // give INT32_MIN, while -2147483648.0 is in range and is INT32_MIN itself.
  for (const Case& c : cases) EXPECT_EQ(TruncToInt32(c.in), c.out) << c.in;
  EXPECT_EQ(TruncToInt32(-1.5f + 0.5f), -1);
}

// The folder holds a text file, five broken test plug-ins, the plug-in whose name starts with
// 97EF6846, and a second copy of it under another name. Only one library loads. The lines come in
// file-name order; the first copy loads without a line, and zz-copy.so is refused because its type
// is already provided.
TEST(Loader, SkipsWhatIsNotAPluginWithOneLine) {
  const fs::path dir = TempDir();
  WriteFile(dir / "readme.txt", "not a library");
  for (const char* bad : {"no_exports.so", "bad_record.so", "null_record.so", "other_engine.so", "type_throws.so"})
    fs::copy_file(fs::path(KESTRUM_TEST_PLUGIN_DIR) / bad, dir / bad);
  fs::path ring;
  for (const auto& e : fs::directory_iterator(KESTRUM_PLUGIN_DIR))
    if (e.path().filename().string().rfind("97EF6846", 0) == 0) ring = e.path();
  ASSERT_FALSE(ring.empty());
  fs::copy_file(ring, dir / ring.filename());
  fs::copy_file(ring, dir / "zz-copy.so");

  Engine engine;
  EXPECT_EQ(engine.LoadPlugins(dir), 1u);
  EXPECT_NE(engine.FindType("tagtracker"), nullptr);
  const auto lines = engine.GetLog().Texts();
  const std::pair<const char*, const char*> expected[] = {
      {"bad_record.so", "type name is not terminated"},
      {"no_exports.so", "no GetType export"},
      {"null_record.so", "GetType returned null"},
      {"other_engine.so", "skipped: built for engine interface 2, this engine has 1"},
      {"readme.txt", "not a loadable library"},
      {"type_throws.so", "skipped: GetType threw: the record is not ready"},
      {"zz-copy.so", "already provided by"}};
  // The exact count also shows that the plug-in that loads logs nothing.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
  }
  // A folder that does not exist loads nothing and does not throw.
  EXPECT_EQ(engine.LoadPlugins(dir / "missing"), 0u);
  fs::remove_all(dir);
}

TEST(Links, MatchByTypeBaseTypeAndAnyChannel) {
  ProbeFixture fx;
  auto* p = fx.Make<Probe>("Probe");
  EXPECT_EQ(p->hostAtConstruction, &fx.engine);
  auto* a = fx.Float(1);
  // The curve is accepted in the Value slot through its base type.
  auto* curve = fx.Curve(a, {{0, 5}});  // a Value by its base type
  auto* text = fx.Text("t");
  EXPECT_TRUE(fx.engine.Graph().Link(p, 0, a));
  EXPECT_TRUE(fx.engine.Graph().Link(p, 0, curve));
  // Slot 1 accepts any channel, a Text included; the same Text is also linked to slot 2 by its
  // display name.
  EXPECT_TRUE(fx.engine.Graph().Link(p, 1, text));
  EXPECT_TRUE(fx.engine.Graph().Link(p, "text", text));
  // Slot 0 holds two channels; a position past the end or below zero gives null.
  EXPECT_EQ(p->GetChildLinkPositionCount(0), 2);
  EXPECT_EQ(p->GetChildFromLinkPosition(0, 1), curve);
  EXPECT_EQ(p->GetChildFromLinkPosition(0, 2), nullptr);
  EXPECT_EQ(p->GetChildFromLinkPosition(0, -1), nullptr);
  EXPECT_EQ(p->GetChild(1), text);
  // Probe has slots 0 to 2 only, so 3 and -1 give null.
  EXPECT_EQ(p->GetChild(3), nullptr);
  EXPECT_EQ(p->GetChild(-1), nullptr);

  fx.ClearLog();
  // A Value in the Text slot and a slot that does not exist are each refused with one error; the
  // first names the type the slot accepts.
  EXPECT_FALSE(fx.engine.Graph().Link(p, 2, a));
  EXPECT_FALSE(fx.engine.Graph().Link(p, 7, a));
  ASSERT_EQ(fx.Errors().size(), 2u);
  EXPECT_NE(fx.Errors()[0].find("accepts \"Text\""), std::string::npos) << fx.Errors()[0];

  fx.engine.Destroy(a);  // links to a destroyed channel go with it
  EXPECT_EQ(p->GetChildLinkPositionCount(0), 1);
  // After the destroy the curve moves to position 0 of the list.
  EXPECT_EQ(p->GetChildFromLinkPosition(0, 0), curve);
  EXPECT_EQ(fx.engine.FindChannelByType(kProbeGuid, 0), p);
}

// A type whose record names the text channel as its base, but whose class is
// none; and a plug-in value channel that computes its value when read.
constexpr GUID kPretenderGuid = MakeGuid("3A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
constexpr GUID kComputedGuid = MakeGuid("4B2C3D4E-5F60-4172-93A4-B5C6D7E8F90A");
// Its record claims Text as base type, but the class has no string interface.
class Pretender : public Vyr_Channel {};
class Computed : public Zel_StringChannel {
 public:
  const char* GetString() override { return "computed"; }
};

// A link to a value slot checks the child's class; a record that only names Text as base is
// refused, while a real string channel with its own GetString is accepted.
TEST(Links, ValueLinksCheckTheChildsClassNotOnlyItsRecord) {
  ProbeFixture fx;
  fx.engine.RegisterBuiltinType(MakeChannelType("Pretender", kPretenderGuid, kStringChannelGuid),
                                [] { return new Pretender; });
  fx.engine.RegisterBuiltinType(MakeChannelType("Computed", kComputedGuid, kStringChannelGuid),
                                [] { return new Computed; });
  auto* p = fx.Make<Probe>("Probe");
  Vyr_Channel* pretender = fx.Make("Pretender", "pretender");
  Vyr_Channel* computed = fx.Make("Computed", "computed");
  EXPECT_FALSE(fx.engine.Graph().Link(p, "text", pretender));
  EXPECT_TRUE(fx.engine.Graph().Link(p, "anything", pretender));
  EXPECT_TRUE(fx.engine.Graph().Link(p, "text", computed));

  // The same refusal in a project, by position: the third link entry names the Pretender, and the
  // failure names channel 0 and its id p.
  const ProjectResult load = fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [
      {"id": "p", "type": "Probe", "links": [null, null, "x"], "blocks": []},
      {"id": "x", "type": "Pretender"}], "run": []})");
  EXPECT_FALSE(load);
  EXPECT_NE(load.message.find("accepts \"Text\""), std::string::npos) << load.message;
  EXPECT_EQ(load.channel, 0u);
  EXPECT_EQ(load.channelId, "p");

  // The dump reads what a reader would read, and skips what is not a value.
  const std::string dump = fx.engine.DumpValues();
  // The dump reads through GetString, so the overriding class shows its computed text.
  EXPECT_NE(dump.find("\"computed\": {\n    \"text\": \"computed\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("pretender"), std::string::npos) << dump;
}

// t is a clock, ramp maps t from 0 to 100 over the first second, raise sets done to the constant
// 2, and copier copies ramp into copy; the run list runs raise, then copier, each frame.
TEST(Engine, ClockAndSetChannels) {
  Fixture fx(std::string{});
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [
      {"id": "t", "type": "Clock"},
      {"id": "ramp", "type": "Curve", "input": "t", "points": [[0, 0], [1, 100]]},
      {"id": "done", "type": "Value", "value": 0},
      {"id": "raise", "type": "Set", "links": ["done"], "value": 2},
      {"id": "copy", "type": "Value", "value": -1},
      {"id": "copier", "type": "Set", "links": ["copy", "ramp"]}],
      "run": ["raise", "copier"]})")));
  for (int i = 0; i < 31; ++i) fx.engine.Frames().RunFrame();
  auto value = [&](const char* id) {
    // Each channel is read as a float channel, the clock included.
    return static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel(id))->GetFloat();
  };
  EXPECT_FLOAT_EQ(value("done"), 2.0f);
  EXPECT_FLOAT_EQ(value("copy"), 50.0f);  // the clock read 30/60 s in the last frame
  EXPECT_FLOAT_EQ(value("t"), 31.0f / 60.0f);
  // The constant survives a save and load.
  const std::string saved = fx.engine.SaveProjectText();
  Fixture again(std::string{});
  ASSERT_TRUE(Succeeded(again.engine.LoadProjectText(saved)));
  static_cast<Zel_FloatChannel*>(again.engine.Graph().FindChannel("done"))->SetFloat(0);
  again.engine.Frames().Run(again.engine.Graph().FindChannel("raise"));
  EXPECT_FLOAT_EQ(static_cast<Zel_FloatChannel*>(again.engine.Graph().FindChannel("done"))->GetFloat(), 2.0f);
}

// An array channel reads and writes the element its index channel selects, with the index
// truncated toward zero.
TEST(ValueChannels, ElementsFollowTheirIndex) {
  Fixture fx(std::string{});
  auto* index = fx.Float(0);
  auto* arr = fx.FloatArray(index, {1, 2, 3});
  auto* vec = fx.VectorArray(index);
  auto* txt = fx.Make<Zel_StringChannel>("Text");
  txt->BindIndex(index);
  index->SetFloat(1.7f);  // truncated: element 1
  EXPECT_EQ(arr->GetFloat(), 2.0f);
  arr->SetFloat(20);
  vec->SetVector(1, 2, 3);
  txt->SetString("one");
  index->SetFloat(5);
  arr->SetFloat(6);
  // The write at index 5 grows the array to six elements, the unwritten ones at 3 and 4 as zero;
  // the vector array got one write at index 1 and so holds two.
  EXPECT_EQ(arr->Elements(), (std::vector<float>{1, 20, 3, 0, 0, 6}));
  EXPECT_EQ(vec->Elements().size(), 2u);
  // Element 5 of the text was never written, so it reads empty.
  EXPECT_STREQ(txt->GetString(), "");
  index->SetFloat(1);
  EXPECT_EQ(vec->GetVector().z, 3.0f);
  EXPECT_STREQ(txt->GetString(), "one");
  for (float outside : {-1.0f, -0.5f, 1e9f, NAN, INFINITY}) {
    index->SetFloat(outside);
    // Indexes outside the array read 0; -0.5 truncates to 0 and reads element 0, which is 1.
    EXPECT_EQ(arr->GetFloat(), outside == -0.5f ? 1.0f : 0.0f) << outside;  // -0.5 truncates to 0
    EXPECT_EQ(vec->GetVector().x, outside == -0.5f ? 0.0f : 0.0f);
  }
  // Writes past what an array may hold are dropped with one log line, not allocated.
  fx.ClearLog();
  // Writes at 1e9, -3, NaN and 5e6 are all dropped: the array stays at six elements and the four
  // writes log one line between them.
  for (float far : {1e9f, -3.0f, NAN, 5e6f}) {
    index->SetFloat(far);
    arr->SetFloat(1);
  }
  EXPECT_EQ(arr->Elements().size(), 6u);
  EXPECT_EQ(fx.Errors().size(), 1u);
}

TEST(ValueChannels, CurveIsPiecewiseLinear) {
  Fixture fx(std::string{});
  auto* in = fx.Float(0);
  // Between points the curve is linear: x = 0.5 lies halfway from (0, 1) to (1, 3) and gives 2; x
  // = 2 lies halfway from (1, 3) to (3, -1) and gives 1. Beyond the ends it holds the end values.
  auto* curve = fx.Curve(in, {{0, 1}, {1, 3}, {3, -1}});
  const std::pair<float, float> table[] = {{-5, 1}, {0, 1}, {0.5f, 2}, {1, 3}, {2, 1}, {3, -1}, {9, -1}};
  for (auto [x, y] : table) {
    in->SetFloat(x);
    EXPECT_FLOAT_EQ(curve->GetFloat(), y) << x;
  }
  in->SetFloat(NAN);
  // NaN input passes through as NaN.
  EXPECT_TRUE(std::isnan(curve->GetFloat()));
  // Points must be sorted by x and have numeric x; a refused set returns false.
  EXPECT_FALSE(curve->SetPoints({{1, 0}, {0, 0}}));
  EXPECT_FALSE(curve->SetPoints({{NAN, 0}}));
  // A curve with no input and no points reads 0.
  auto* flat = fx.Curve(nullptr, {});
  EXPECT_EQ(flat->GetFloat(), 0.0f);
}

// TakeWString keeps the moved string's own storage instead of copying it.
TEST(ValueChannels, ATextTakenWholeIsKeptWithoutACopy) {
  Fixture fx(std::string{});
  struct Recording : Zel_StringChannel {
    std::vector<std::u16string> set;
    void SetWString(const char16_t* text) override {
      set.push_back(text);
      Zel_StringChannel::SetWString(text);
    }
  };
  auto* plain = fx.Make<Zel_StringChannel>("Text");
  std::u16string big(100000, u'x');
  big[50] = u'\0';  // kept: the length is the text's, not the first zero's
  const char16_t* at = big.data();
  plain->TakeWString(std::move(big));
  // The stored text starts at the same address the string had before the move.
  EXPECT_EQ(plain->GetWString(), at);
  EXPECT_EQ(std::u16string_view(plain->GetWString(), 100000).substr(49, 3), std::u16string_view(u"x\0x", 3));

  // Into an element, as SetWString would write.
  auto* index = fx.Float(2);
  auto* element = fx.Make<Zel_StringChannel>("Text");
  element->BindIndex(index);
  element->TakeWString(u"two");
  EXPECT_EQ(element->Elements().size(), 3u);
  EXPECT_EQ(element->Elements()[2].wide, u"two");

  // A class with its own SetWString is given the text through it.
  Recording recording;
  recording.TakeWString(u"through");
  EXPECT_EQ(recording.set, std::vector<std::u16string>{u"through"});
  EXPECT_EQ(std::u16string(recording.GetWString()), u"through");
}

// Blocks are written as a tag, a declared size, then bytes, and read back in that order.
TEST(FileBlocks, RoundTripMissingAndBoundedCopy) {
  VyrFileSaver s;
  const std::uint32_t n = 3;
  s.SaveTag("BUFS");
  s.SaveBlockSize(4);
  s.SaveDataToFile(&n, 4);
  s.SaveTag("BUFV");
  s.SaveBlockSize(3);
  s.SaveDataToFile("abc", 3);
  EXPECT_TRUE(s.Error().empty());
  VyrFileLoader l(s.Blocks());
  // Asking for a tag that is not next gives false and does not move the reader, so BUFS is still
  // found.
  EXPECT_FALSE(l.GetInfoIfTag("LSSS"));
  EXPECT_TRUE(l.GetInfoIfTag("BUFS"));
  std::uint32_t got = 0;
  l.CopyTagDataToPointer(&got);
  EXPECT_EQ(got, 3u);
  EXPECT_TRUE(l.GetInfoIfTag("BUFV"));
  EXPECT_EQ(l.GetTagDataSize(), 3u);
  char small[2] = {0, 0};
  // The copy stops at the destination's size: 2 of the block's 3 bytes.
  EXPECT_EQ(l.CopyTagDataToPointer(small, sizeof small), 2u);
  EXPECT_EQ(std::string(small, 2), "ab");
  EXPECT_FALSE(l.GetInfoIfTag("BUFS"));  // blocks are read in write order

  VyrFileSaver over;
  // Writing 2 bytes into a block declared as 1 sets an error.
  over.SaveTag("X");
  over.SaveBlockSize(1);
  over.SaveDataToFile("xy", 2);
  EXPECT_FALSE(over.Error().empty());
  // A block left short is found when the next one starts, or at the end.
  for (bool next : {true, false}) {
    VyrFileSaver shortBlock;
    shortBlock.SaveTag("X");
    shortBlock.SaveBlockSize(4);
    shortBlock.SaveDataToFile("xy", 2);
    if (next) shortBlock.SaveTag("Y");
    // With no next tag, reading the error itself finds the short block.
    EXPECT_NE(shortBlock.Error().find("\"X\" holds fewer bytes"), std::string::npos) << shortBlock.Error();
  }
}

// With borrowing on, a long block written in one piece keeps the caller's pointer instead of
// copying, so the caller's bytes must stay alive while the saver's blocks are used.
TEST(FileBlocks, ASaveBorrowsALongBlockInsteadOfCopyingIt) {
  const std::vector<std::uint8_t> big(1 << 20, 7);
  VyrFileSaver saver;
  saver.BorrowLongBlocks();
  saver.SaveTag("BUFS");
  saver.SaveBlockSize(4);
  saver.SaveDataToFile("abcd", 4);
  saver.SaveTag("BUFV");
  saver.SaveBlockSize(static_cast<std::uint32_t>(big.size()));
  saver.SaveDataToFile(big.data(), static_cast<std::uint32_t>(big.size()));
  // Written in two pieces, either way round, a block can only be a copy.
  std::vector<std::uint8_t> bigThenX = big, xThenBig = {'x'};
  bigThenX.push_back('x');
  xThenBig.insert(xThenBig.end(), big.begin(), big.end());
  saver.SaveTag("TWO ");
  saver.SaveBlockSize(static_cast<std::uint32_t>(big.size() + 1));
  saver.SaveDataToFile(big.data(), static_cast<std::uint32_t>(big.size()));
  saver.SaveDataToFile("x", 1);
  saver.SaveTag("TRI ");
  saver.SaveBlockSize(static_cast<std::uint32_t>(big.size() + 1));
  saver.SaveDataToFile("x", 1);
  saver.SaveDataToFile(big.data(), static_cast<std::uint32_t>(big.size()));
  EXPECT_TRUE(saver.Error().empty()) << saver.Error();
  const auto& blocks = saver.Blocks();
  // The 4-byte block is short, so it is copied even with borrowing on.
  EXPECT_EQ(blocks[0].lent, nullptr);
  EXPECT_EQ(blocks[1].Bytes(), big.data());
  EXPECT_EQ(blocks[1].Size(), big.size());
  // The borrowed block's own buffer is never filled.
  EXPECT_EQ(blocks[1].data.capacity(), 0u);
  EXPECT_EQ(blocks[2].lent, nullptr);
  EXPECT_TRUE(blocks[2].data == bigThenX);
  EXPECT_EQ(blocks[3].lent, nullptr);
  EXPECT_TRUE(blocks[3].data == xThenBig);

  // A borrowed block is checked against its declared size as a copied one is.
  VyrFileSaver over;
  over.BorrowLongBlocks();
  over.SaveTag("X");
  over.SaveBlockSize(10);
  over.SaveDataToFile(big.data(), static_cast<std::uint32_t>(big.size()));
  EXPECT_NE(over.Error().find("\"X\" holds more bytes"), std::string::npos) << over.Error();
}

// Saves one channel of each value kind and a Probe with links, blocks and the run list, loads the
// file into a new engine and checks every value, link and block came back.
TEST(Project, SavesAndLoadsEveryKindOfValue) {
  const fs::path dir = TempDir();
  std::string text;
  {
    ProbeFixture fx;
    auto* idx = fx.Float(2, "idx");
    fx.FloatArray(idx, {1.5f, NAN, -INFINITY}, "arr");
    fx.Float(0.1f, "f");
    // Text that is not UTF-8 is saved byte for byte.
    auto* t = fx.Text("caf\xe9 \xff", "t");  // not UTF-8: kept as bytes
    // A lone high surrogate in the wide text.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    t->SetWString(lone);
    fx.WideText(u"\u00e9t\u00e9 \U0001F600", "w");
    fx.VectorArray(idx, {{1, 2, 3}}, "v");
    D3DXMATRIX m{};
    m._41 = 7;
    fx.Matrix(m, "m");
    auto* in = fx.Float(0, "in");
    fx.Curve(in, {{0, 1}, {1, 2}}, "c");
    auto* p = fx.Make<Probe>("Probe", "p");
    p->count = 3;
    // 10001 bytes, each i times 7 kept to a char, make a large DATA block.
    for (int i = 0; i < 10001; ++i) p->data += static_cast<char>(i * 7);  // a large block
    fx.Link(p, 0, idx);
    fx.Link(p, 0, in);
    fx.Link(p, 2, t);
    fx.engine.Frames().SetRunList({p, idx});
    ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "p.json")));
    text = ReadFile(dir / "p.json");
  }
  ProbeFixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(dir / "p.json")));
  auto* arr = static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("arr"));
  const auto values = arr->Elements();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], 1.5f);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_EQ(values[2], -INFINITY);
  EXPECT_EQ(arr->IndexChannel(), fx.engine.Graph().FindChannel("idx"));
  EXPECT_EQ(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("f"))->GetFloat(), 0.1f);
  auto* t = static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("t"));
  EXPECT_STREQ(t->GetString(), "caf\xe9 \xff");
  EXPECT_EQ(std::u16string(t->GetWString()), std::u16string(u"a\xD800" u"b"));
  auto* w = static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("w"));
  EXPECT_EQ(std::u16string(w->GetWString()), u"\u00e9t\u00e9 \U0001F600");
  EXPECT_TRUE(w->GetIfUseWChar());
  EXPECT_EQ(static_cast<Zel_MatrixChannel*>(fx.engine.Graph().FindChannel("m"))->GetMatrix()._41, 7.0f);
  auto* c = static_cast<Zel_CurveChannel*>(fx.engine.Graph().FindChannel("c"));
  EXPECT_EQ(c->Input(), fx.engine.Graph().FindChannel("in"));
  EXPECT_EQ(c->Points().size(), 2u);
  auto* p = static_cast<Probe*>(fx.engine.Graph().FindChannel("p"));
  EXPECT_EQ(p->count, 3u);
  ASSERT_EQ(p->data.size(), 10001u);
  for (int i = 0; i < 10001; ++i) ASSERT_EQ(p->data[i], static_cast<char>(i * 7)) << i;
  EXPECT_EQ(p->GetChildLinkPositionCount(0), 2);
  EXPECT_EQ(p->GetChild(2), t);
  EXPECT_EQ(fx.engine.Frames().RunList(), (std::vector<Vyr_Channel*>{p, fx.engine.Graph().FindChannel("idx")}));
  // Saving again gives the same text.
  EXPECT_EQ(fx.engine.SaveProjectText(), text);
  fs::remove_all(dir);
}

TEST(Project, DamagedFilesLoadNothing) {
  // A Probe entry with both blocks that loads on its own; several cases cut its closing brace to
  // add keys to it.
  const std::string probe = R"({"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "AwAAAA=="}, {"tag": "DATA", "data": ""}]})";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"channels": []})", "not a Kestrum project: the \"kestrum-project\": 1 header is missing"},
      {R"({"kestrum-project": 2, "channels": []})", "project version 2 is not one this engine reads (1)"},
      {R"({"kestrum-project": "1", "channels": []})", "project version \"1\" is not one"},
      {R"({"kestrum-project": 1, "channels": {}})", "\"channels\" must be an array"},
      {R"({"kestrum-project": 1, "channels": [], "extra": 1})", "unknown key \"extra\""},
      {R"({"kestrum-project": 1, "channels": [{"type": "Value"}]})", "channels[0]: \"id\""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value"}, {"id": "a", "type": "Value"}]})", "(id \"a\"): the id is used twice"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Nope"}]})", "unknown channel type \"Nope\""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "value": "x"}]})", "\"value\" is not a number"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "vlaue": 1}]})", "unknown key \"vlaue\""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "index": "zz"}]})", "\"index\": \"zz\" is not a Value channel"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "values": [1]}]})", "\"values\" needs an \"index\""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Curve", "points": [[1, 0], [0, 0]]}]})", "sorted by x"},
      {R"({"kestrum-project": 1, "channels": [{"id": "t", "type": "Text"}, )" + probe.substr(0, probe.size() - 1) + R"(, "links": {"values": "t"}}]})",
       "link 0 \"values\" accepts \"Value\", but \"t\" is \"Text\""},
      {R"({"kestrum-project": 1, "channels": [)" + probe.substr(0, probe.size() - 1) + R"(, "links": {"text": "ghost"}}]})", "no channel \"ghost\""},
      {R"({"kestrum-project": 1, "channels": [)" + probe.substr(0, probe.size() - 1) + R"(, "links": {"nope": null}}]})", "no link \"nope\""},
      {R"({"kestrum-project": 1, "channels": [)" + probe.substr(0, probe.size() - 1) + R"(, "links": [null, null, null, null]}]})", "4 links given"},
      {R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "AwAA"}]}]})", "could not load its saved blocks"},
      {R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "!!"}]}]})", "not valid base64"},
      {R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "TOOLONG", "data": ""}]}]})", "1 to 4 characters"},
      {R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "DATA5", "data": ""}]}]})", "1 to 4 characters"},
      {R"({"kestrum-project": 1, "frame": [16385, 1], "channels": []})", "each 1 to 16384 pixels"},
      {R"({"kestrum-project": 1, "frame": [1, 16385], "channels": []})", "each 1 to 16384 pixels"},
      {R"({"kestrum-project": 1, "frame": [0, 1], "channels": []})", "each 1 to 16384 pixels"},
      {R"({"kestrum-project": 1, "comment": )" + std::string(256, '[') + std::string(256, ']') + R"(, "channels": []})",
       "nested more than 256 levels deep at line 1"},
      {R"({"kestrum-project": 1, "channels": [], "run": ["x"]})", "run[0]: no channel \"x\""},
      {R"({"kestrum-project": 1, "comment": )" + std::string(100000, '[') + std::string(100000, ']') + R"(, "channels": []})",
       "nested more than 256 levels deep at line 1"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "value": 1e400}]})", "not valid JSON"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "index": "b"}, {"id": "b", "type": "Value", "index": "a"}]})",
       "channels[0] (id \"a\"): its \"index\" or \"input\" channels lead back to it"},
      {R"({"kestrum-project": 1, "channels": [{"id": "i", "type": "Value"}, {"id": "a", "type": "Curve", "input": "b"}, {"id": "b", "type": "Value", "index": "a"}]})",
       "(id \"a\"): its \"index\" or \"input\" channels lead back to it"},
      {R"({"kestrum-project": 1, "channels": [{"id": "t", "type": "Text", "value": "x", "text": "y"}]})", "\"value\" and \"text\" cannot both be given"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value"}], "report": [{"label": "a", "channel": "a", "count": 1}]})",
       "report[0] must be {\"label\": text"},
      // A NUL byte is refused where it stands, as any byte that is no JSON: the
      // JSON library alone would take it outside a string for the end of the text.
      {R"({"kestrum-project": 1, "channels": []})" + std::string(1, '\0') + "text", "not valid JSON: a NUL byte at line 1, column 39"},
      {R"({"kestrum-project": 1, "channels": []})" "\n" + std::string(1, '\0'), "not valid JSON: a NUL byte at line 2, column 1"},
      {R"({"kestrum-project": 1,)" + std::string(1, '\0') + R"( "channels": []})", "not valid JSON: a NUL byte at line 1, column 23"},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value", "value": 1)" + std::string(1, '\0') + "}]}",
       "not valid JSON: a NUL byte at line 1, column 76"},
      {R"({"kestrum-project": 1, "comment": "a)" + std::string(1, '\0') + R"(b", "channels": []})", "control character U+0000 (NUL)"},
      {R"({"kestrum-)" + std::string(1, '\0') + R"(project": 1, "channels": []})", "control character U+0000 (NUL)"},
  };
  // Each case must fail, name the file first, and leave the graph, with its one keep channel, and
  // the run list as they were.
  for (const Case& c : cases) {
    ProbeFixture fx;
    Vyr_Channel* keep = fx.Float(5, "keep");
    fx.engine.Frames().SetRunList({keep});
    const ProjectResult load = fx.engine.LoadProjectText(c.text, "p.json");
    EXPECT_FALSE(load) << c.text;
    EXPECT_NE(load.message.find(c.error), std::string::npos) << load.message;
    EXPECT_EQ(load.message.rfind("p.json: ", 0), 0u) << load.message;
    EXPECT_EQ(fx.engine.Graph().FindChannel("keep"), keep);
    EXPECT_EQ(fx.engine.Graph().Records().size(), 1u);
    EXPECT_EQ(fx.engine.Frames().RunList().size(), 1u);
  }
  // A chain of curves, each the input of the next, deeper than a read may follow.
  std::string chain = R"({"kestrum-project": 1, "channels": [{"id": "c0", "type": "Value"})";
  for (int i = 1; i <= 1001; ++i)
    chain += ", {\"id\": \"c" + std::to_string(i) + "\", \"type\": \"Curve\", \"input\": \"c" + std::to_string(i - 1) + "\"}";
  {
    ProbeFixture fx;
    const ProjectResult load = fx.engine.LoadProjectText(chain + "]}");
    EXPECT_FALSE(load);
    EXPECT_NE(load.message.find("(id \"c1001\"): its \"index\" or \"input\" channels chain more than 1000 deep"),
              std::string::npos) << load.message;
    // One link less is a chain a read can follow.
    EXPECT_TRUE(Succeeded(fx.engine.LoadProjectText(chain.substr(0, chain.rfind(", {")) + "]}")));
    EXPECT_EQ(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("c1000"))->GetFloat(), 0.0f);
  }
  // The largest frame sides and the deepest nesting a project may hold.
  for (const std::string& edge :
       {std::string(R"({"kestrum-project": 1, "frame": [16384, 1], "channels": []})"),
        std::string(R"({"kestrum-project": 1, "frame": [1, 16384], "channels": []})"),
        R"({"kestrum-project": 1, "comment": )" + std::string(255, '[') + std::string(255, ']') + R"(, "channels": []})"}) {
    ProbeFixture fx;
    EXPECT_TRUE(Succeeded(fx.engine.LoadProjectText(edge))) << edge.substr(0, 60);
  }
  ProbeFixture fx;
  EXPECT_TRUE(Succeeded(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [)" + probe + "]}")));
  // A large block written by hand, packed tight, and a damaged one.
  const std::string big(8000, 'Q');
  const std::string tight = R"({"kestrum-project": 1, "channels":[{"id":"p","type":"Probe","blocks":[{"tag":"CNT ","data":"AwAAAA=="},{"tag":"DATA","data":")" + big + R"("}]}]})";
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(tight)));
  EXPECT_EQ(static_cast<Probe*>(fx.engine.Graph().FindChannel("p"))->data.size(), 6000u);
  std::string damaged = tight;
  // One character that is not base64, in the middle of the block, fails the whole load.
  damaged[damaged.find("QQQQ") + 4000] = '!';
  const ProjectResult load = fx.engine.LoadProjectText(damaged);
  EXPECT_FALSE(load);
  EXPECT_NE(load.message.find("not valid base64"), std::string::npos) << load.message;
}

// A pipe would hold the load until a writer came, a device feed it for ever:
// what is not a regular file fails at once.
// Where a failed load stopped: the parser's line and column, counted as its
// message counts them, or the "channels" entry that failed.
TEST(Project, AFailedLoadSaysWhereItStopped) {
  // Parse errors give the line and column the parser counts; errors found after parsing give line
  // and column 0 and, where a channel entry failed, its index and id.
  const std::string nul(1, '\0');
  struct Case {
    std::string text;
    std::size_t line, column;
    std::optional<std::size_t> channel;
    const char* id;
  } cases[] = {
      {"{\n  \"kestrum-project\": 1,\n  \"channels\": [}\n", 3, 16, {}, ""},
      {"{\"kestrum-project\": 1, \"comment\": \"one\ntwo\", \"channels\": []}", 2, 0, {}, ""},  // a newline read last
      {"{\"kestrum-project\": 1, \"channels\": [", 1, 37, {}, ""},                             // the end of the text
      {"{\"kestrum-project\": 1, \"channels\": []}\n\n  " + nul, 3, 3, {}, ""},
      {"\n{\"kestrum-project\": 1, \"comment\": " + std::string(300, '[') + std::string(300, ']') + ", \"channels\": []}", 2, 0, {}, ""},
      {R"({"kestrum-project": 2, "channels": []})", 0, 0, {}, ""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value"}, 7]})", 0, 0, 1, ""},
      {R"({"kestrum-project": 1, "channels": [{"id": "a", "type": "Value"}, {"id": "b", "type": "Value", "index": "b"}]})", 0, 0, 1, "b"},
      {R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "!!"}]}]})", 0, 0, 0, "p"},
  };
  ProbeFixture fx;
  for (const Case& c : cases) {
    const ProjectResult load = fx.engine.LoadProjectText(c.text);
    EXPECT_FALSE(load) << c.text;
    EXPECT_EQ(load.line, c.line) << load.message;
    EXPECT_EQ(load.column, c.column) << load.message;
    // The message names the place only when there is a column to name.
    if (c.column) {
      const std::string where = "line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
      EXPECT_NE(load.message.find(where), std::string::npos) << load.message;
    }
    EXPECT_EQ(load.channel, c.channel) << load.message;
    EXPECT_EQ(load.channelId, c.id) << load.message;
  }
  // A save says no place.
  const ProjectResult save = fx.engine.SaveProject("");
  EXPECT_FALSE(save);
  EXPECT_EQ(save.message, "project: not saved: no file name");
  EXPECT_EQ(save.line, 0u);
  EXPECT_FALSE(save.channel);
}

TEST(Project, LoadsOnlyARegularFile) {
  const fs::path dir = TempDir();
  ProbeFixture fx;
  const fs::path pipe = dir / "p.json";
  // Opening a pipe for reading would wait for a writer; FinishesWithoutWaitingOn fails the test if
  // the load waits on it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& [file, why] : std::vector<std::pair<fs::path, std::string>>{
           {dir, "is a folder, not a project file"}, {pipe, "is not a regular file"}}) {
    ProjectResult load;
    ASSERT_TRUE(FinishesWithoutWaitingOn(pipe, [&] { load = fx.engine.LoadProject(file); }));
    EXPECT_FALSE(load);
    EXPECT_EQ(load.message, file.string() + ": " + why);
  }
  fs::remove_all(dir);
}

// A plug-in may keep the group it was loaded into: it outlives the load.
TEST(Project, TheGroupAChannelIsLoadedIntoLivesAsLongAsTheEngine) {
  ProbeFixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(
      R"({"kestrum-project": 1, "channels": [{"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "AwAAAA=="}, {"tag": "DATA", "data": ""}]}]})")));
  auto* p = dynamic_cast<Probe*>(fx.engine.Graph().FindChannel("p"));
  ASSERT_NE(p, nullptr);
  // Where the load's own frames stood is written over.
  [] {
    volatile unsigned char scribble[1 << 16];
    for (auto& b : scribble) b = 0xA5;
  }();
  ASSERT_NE(p->group, nullptr);
  // The kept group is the engine's own.
  EXPECT_EQ(p->group, fx.engine.ChannelGroup());
  EXPECT_EQ(p->group->engine, &fx.engine);
}

TEST(Project, FailedSaveLeavesTheOldFile) {
  const fs::path dir = TempDir();
  ProbeFixture fx;
  auto* p = fx.Make<Probe>("Probe", "p");
  ASSERT_TRUE(Succeeded(fx.engine.SaveProject(dir / "p.json")));
  const std::string before = ReadFile(dir / "p.json");
  // Probe now fails after its base class saved, with count changed, so a written file would
  // differ.
  p->failSave = true;
  p->count = 9;
  const ProjectResult save = fx.engine.SaveProject(dir / "p.json");
  EXPECT_FALSE(save);
  EXPECT_NE(save.message.find("\"p\" could not save"), std::string::npos) << save.message;
  EXPECT_EQ(ReadFile(dir / "p.json"), before);
  EXPECT_FALSE(fx.engine.SaveProject(dir / "no-such-folder" / "p.json"));
  std::size_t files = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++files;
  // Only p.json is in the folder, so the failed saves left no temporary file behind.
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  // A name the file cannot hold fails the save with a line, not an exception.
  p->failSave = false;
  // A name that is not UTF-8 cannot be written to the JSON file: the text save returns an empty
  // string with one error, and the file keeps its earlier contents.
  p->SetChannelName("caf\xe9");
  fx.ClearLog();
  EXPECT_EQ(fx.engine.SaveProjectText(), "");
  EXPECT_EQ(fx.Errors().size(), 1u);
  EXPECT_FALSE(fx.engine.SaveProject(dir / "p.json"));
  EXPECT_EQ(ReadFile(dir / "p.json"), before);
  fs::remove_all(dir);
}

TEST(Engine, FindsEachChannelByIdThroughEveryChangeOfTheGraph) {
  Fixture fx(std::string{});
  auto* a = fx.Float(1, "a");
  // Made without an id, so the engine chooses one.
  auto* made = fx.engine.Create("Value");  // an id of the engine's choosing
  ASSERT_NE(made, nullptr);
  const std::string madeId = fx.engine.Graph().RecordOf(made)->id;
  EXPECT_EQ(fx.engine.Graph().FindChannel("a"), a);
  EXPECT_EQ(fx.engine.Graph().FindChannel(madeId), made);
  // An id in use refuses the create.
  EXPECT_EQ(fx.engine.Create("Value", "a"), nullptr);  // taken
  fx.engine.Destroy(a);
  EXPECT_EQ(fx.engine.Graph().FindChannel("a"), nullptr);
  auto* again = fx.Float(2, "a");
  EXPECT_EQ(fx.engine.Graph().FindChannel("a"), again);
  EXPECT_EQ(fx.engine.Graph().FindChannel(madeId), made);  // moved into the place of the one destroyed
  // Many, with every third destroyed: each of the others is still found.
  std::vector<Vyr_Channel*> many;
  // 3000 channels; every third from 0 is destroyed, then 2999, which is not a multiple of 3, so
  // 1001 go.
  for (int i = 0; i < 3000; ++i) many.push_back(fx.Float(0, "m" + std::to_string(i)));
  for (int i = 0; i < 3000; i += 3) fx.engine.Destroy(many[i]);
  fx.engine.Destroy(many[2999]);  // the newest, then the oldest
  fx.engine.Destroy(made);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(fx.engine.Graph().FindChannel("m" + std::to_string(i)), i % 3 && i != 2999 ? many[i] : nullptr) << i;
  EXPECT_EQ(fx.engine.Graph().FindChannel("a"), again);
  EXPECT_EQ(fx.engine.Graph().FindChannel(madeId), nullptr);

  // A load replaces the graph; a failed one leaves it.
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "b", "type": "Value"}]})")));
  EXPECT_EQ(fx.engine.Graph().FindChannel("a"), nullptr);
  EXPECT_EQ(fx.engine.Graph().FindChannel(madeId), nullptr);
  Vyr_Channel* b = fx.engine.Graph().FindChannel("b");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [{"id": "c", "type": "Nothing"}]})"));
  EXPECT_EQ(fx.engine.Graph().FindChannel("b"), b);
  EXPECT_EQ(fx.engine.Graph().FindChannel("c"), nullptr);
  fx.engine.Clear();
  EXPECT_EQ(fx.engine.Graph().FindChannel("b"), nullptr);
}

TEST(Engine, DestroyedChannelsAreNotReadThroughAnyMore) {
  Fixture fx(std::string{});
  // a is an array indexed by i, t a text array indexed by i, and c a curve of in; the report lists
  // i and c.
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": [
      {"id": "i", "type": "Value", "value": 1}, {"id": "a", "type": "Value", "index": "i", "values": [1, 2]},
      {"id": "t", "type": "Text", "index": "i", "values": ["x", "y"]},
      {"id": "in", "type": "Value", "value": 1}, {"id": "c", "type": "Curve", "input": "in", "points": [[0, 0], [1, 5]]}],
      "report": [{"label": "index", "channel": "i"}, {"label": "curve", "channel": "c"}]})")));
  auto* a = static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("a"));
  auto* t = static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("t"));
  auto* c = static_cast<Zel_CurveChannel*>(fx.engine.Graph().FindChannel("c"));
  // With i at 1, a reads its element 1, which is 2; with in at 1, c reads its last point, 5.
  EXPECT_EQ(a->GetFloat(), 2.0f);
  EXPECT_EQ(c->GetFloat(), 5.0f);
  fx.engine.Destroy(fx.engine.Graph().FindChannel("i"));
  fx.engine.Destroy(fx.engine.Graph().FindChannel("in"));
  // Destroying a channel clears every index and input that pointed to it; reads then give 0 or an
  // empty text.
  EXPECT_EQ(a->IndexChannel(), nullptr);
  EXPECT_EQ(t->IndexChannel(), nullptr);
  EXPECT_EQ(c->Input(), nullptr);
  EXPECT_EQ(a->GetFloat(), 0.0f);
  EXPECT_STREQ(t->GetString(), "");
  EXPECT_EQ(c->GetFloat(), 0.0f);
  // The report drops the destroyed channel's line and keeps the curve's.
  EXPECT_EQ(fx.engine.ReportText(), "curve: 0\n");
  fx.engine.Clear();
  EXPECT_EQ(fx.engine.ReportText(), "");
}

TEST(Engine, WindowMessagesReachSubscribersOnly) {
  ProbeFixture fx;
  auto* a = fx.Make<Probe>("Probe");
  fx.engine.PostWindowMessage(0x100, 65, 0x1E0001);
  // The message is posted before the probe is initialized; the frame initializes it, so it
  // subscribes, and then delivers the waiting message.
  fx.engine.Frames().RunFrame();  // initialises (subscribes), then delivers
  ASSERT_EQ(a->events.size(), 1u);
  EXPECT_EQ(a->events[0], (std::array<std::uint32_t, 4>{1, 0x100, 65, 0x1E0001}));
  fx.engine.UnsubscribeEvents(a, 1);
  fx.engine.PostWindowMessage(0x101, 0, 0);
  fx.engine.DispatchMessages();
  EXPECT_EQ(a->events.size(), 1u);
  fx.engine.SubscribeEvents(a, 1);
  // Subscribed again just before the destroy, so the destructor's unsubscribe is what keeps the
  // next dispatch away from it.
  fx.engine.Destroy(a);  // its destructor unsubscribes
  fx.engine.PostWindowMessage(0x102, 0, 0);
  fx.engine.DispatchMessages();
  EXPECT_NE(fx.engine.GetWindowHandle(), nullptr);
  // After one frame the clock stands at exactly one frame's length.
  EXPECT_DOUBLE_EQ(fx.engine.Frames().Now(), fx.engine.Frames().FrameSeconds());
}

// Throws from the one operation it is told to, a std::exception or, for a
// name ending in "!", something else.
class Thrower : public Vyr_Channel {
 public:
  // Throws from the constructor when told to fail in create.
  explicit Thrower(std::string at) : at_(std::move(at)) { Throw("create"); }
  void DoDependencyInit(Vyr_List* list) override {
    Throw("DoDependencyInit");
    Vyr_Channel::DoDependencyInit(list);
  }
  // Subscribes before it may throw, so a Thrower told to fail in DoEvent still receives the posted
  // message.
  void OneTimeInitialize() override {
    hostEngine->SubscribeEvents(this, 1);
    Throw("OneTimeInitialize");
  }
  void CallChannel() override { Throw("CallChannel"); }
  void DoEvent(int, unsigned long) override { Throw("DoEvent"); }
  bool LoadChannel(VyrFileLoader& l, Vyr_ChannelGroup* g) override {
    Throw("LoadChannel");
    return Vyr_Channel::LoadChannel(l, g);
  }
  bool SaveChannel(VyrFileSaver& s) override {
    Throw("SaveChannel");
    return Vyr_Channel::SaveChannel(s);
  }

 private:
  // A name ending in "!" throws the int 7, which is no std::exception; the plain name throws a
  // runtime_error naming the operation.
  void Throw(const std::string& operation) {
    if (at_ == operation + "!") throw 7;
    if (at_ == operation) throw std::runtime_error("the wheel came off in " + operation);
  }
  std::string at_;
};

TEST(Engine, WhatAChannelThrowsIsOneLineWithItsIdTypeOperationAndReason) {
  const GUID throwerGuid = MakeGuid("6A1E0C3B-2D4F-4B8A-9C7E-1F0D3A5B7C92");
  const std::string project =
      R"({"kestrum-project": 1, "channels": [{"id": "w", "type": "Thrower", "blocks": []}], "run": ["w"]})";
  // For each operation, the steps run are a load, a posted message, one frame and a save. A load
  // that fails skips the rest. Either way exactly one line must name channel w, its type, the
  // operation and the reason, or "unknown exception" for the int.
  for (const std::string at : {"create", "DoDependencyInit", "OneTimeInitialize", "CallChannel", "DoEvent",
                               "LoadChannel", "SaveChannel", "CallChannel!", "create!"}) {
    SCOPED_TRACE(at);
    Fixture fx(std::string{});
    // The factory captures its own copy of the operation name.
    fx.engine.RegisterBuiltinType(MakeChannelType("Thrower", throwerGuid), [at] { return new Thrower(at); });
    if (fx.engine.LoadProjectText(project)) {
      fx.engine.PostWindowMessage(0x100, 65, 0);
      fx.engine.Frames().RunFrame();
      fx.engine.SaveProjectText();
    }
    const bool plain = at.back() == '!';
    const std::string operation = plain ? at.substr(0, at.size() - 1) : at;
    const std::string line = "w (Thrower): " + operation + " failed: " +
                             (plain ? std::string("unknown exception") : "the wheel came off in " + operation);
    const auto errors = fx.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << ::testing::PrintToString(errors);
  }
  // A channel the engine made without an id is named by the id it would have had.
  Fixture fx(std::string{});
  fx.engine.RegisterBuiltinType(MakeChannelType("Thrower", throwerGuid), [] { return new Thrower("create"); });
  EXPECT_EQ(fx.engine.Create("Thrower"), nullptr);
  // The failed create names the channel Thrower-1, the id the engine would have given it.
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{"Thrower-1 (Thrower): create failed: the wheel came off in create"});
}

// Through real plug-ins: each line names the channel that failed, among
// channels of one type, and why.
TEST(Loader, APluginsFailureLineNamesTheChannelAndWhy) {
  const fs::path dir = TempDir();
  // run_thrower.so and unmakeable.so are copied into a new folder; both must load, and the folder
  // is removed once they have.
  for (const char* plugin : {"run_thrower.so", "unmakeable.so"})
    fs::copy_file(fs::path(KESTRUM_TEST_PLUGIN_DIR) / plugin, dir / plugin);
  Engine engine;
  ASSERT_EQ(engine.LoadPlugins(dir), 2u);
  fs::remove_all(dir);
  std::string channels, run;
  // For values 0 to 3, a Value channel and a RunThrower channel linked to it, all run in order
  // before finish.
  for (int what = 0; what <= 3; ++what) {
    const std::string n = std::to_string(what);
    channels += R"({"id": "what)" + n + R"(", "type": "Value", "value": )" + n + "}, " + R"({"id": "t)" + n +
                R"(", "type": "RunThrower", "links": ["what)" + n + R"("]}, )";
    run += R"("t)" + n + R"(", )";
  }
  const std::string project = R"({"kestrum-project": 1, "channels": [)" + channels +
                              R"({"id": "done", "type": "Value"}, {"id": "finish", "type": "Set", "value": 1, "links": ["done"]}], "run": [)" +
                              run + R"("finish"]})";
  ASSERT_TRUE(Succeeded(engine.LoadProjectText(project)));
  engine.GetLog().Clear();
  engine.Frames().RunFrame();
  // The channels linked to values 1, 2 and 3 fail, each with its own reason, while the one linked
  // to 0 logs nothing.
  EXPECT_EQ(engine.GetLog().Texts(), (std::vector<std::string>{
                                         "t1 (RunThrower): CallChannel failed: the wheel came off",
                                         "t2 (RunThrower): CallChannel failed: out of memory",
                                         "t3 (RunThrower): CallChannel failed: unknown exception",
                                     }));
  // finish still ran, so the failures did not stop the frame.
  EXPECT_EQ(static_cast<Zel_FloatChannel*>(engine.Graph().FindChannel("done"))->GetFloat(), 1.0f);  // the frame went on

  engine.GetLog().Clear();
  EXPECT_EQ(engine.Create("Unmakeable"), nullptr);
  EXPECT_EQ(engine.GetLog().Texts(),
            std::vector<std::string>{"Unmakeable-1 (Unmakeable): create failed: no room for it"});
}

// project builds a text with a comment, a frame size, channel a and extra entries, a run list and
// one report line; its last two arguments name the channels for run and report.
TEST(Project, ALoadSwapsInTheWholeGraphOrNothing) {
  const auto project = [](const std::string& comment, const std::string& frame, const std::string& more,
                          const std::string& run = "a", const std::string& reported = "a") {
    return R"({"kestrum-project": 1, "comment": ")" + comment + R"(", "frame": )" + frame +
           R"(, "channels": [{"id": "a", "type": "Value", "value": 1})" + more + R"(], "run": [")" + run +
           R"("], "report": [{"label": "a", "channel": ")" + reported + R"("}]})";
  };
  ProbeFixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(project("first", "[320, 200]", ""))));
  const std::string saved = fx.engine.SaveProjectText();
  const std::string report = fx.engine.ReportText();
  const Vyr_Channel* a = fx.engine.Graph().FindChannel("a");
  // Each load fails at a later step than the one before; the first graph stays, frame size and all.
  const std::string probe = R"(, {"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "AA=="}]})";
  const std::string later = R"(, {"id": "b", "type": "Value", "index": "c", "values": [1]}, {"id": "c", "type": "Value", "index": "b", "values": [1]})";
  // The failures come at later and later steps of a load: an index cycle, Probe's blocks, the run
  // list, then the report.
  const std::pair<std::string, const char*> failures[] = {
      {project("second", "[64, 64]", later), "lead back to it"},
      {project("second", "[64, 64]", R"(, {"id": "p", "type": "Probe", "blocks": [{"tag": "CNT ", "data": "AA=="}]})"),
       "could not load its saved blocks"},
      {project("second", "[64, 64]", "", "z"), "run[0]: no channel \"z\""},
      {project("second", "[64, 64]", "", "a", "z"), "report[0]: no channel \"z\""}};
  for (const auto& [bad, why] : failures) {
    const ProjectResult load = fx.engine.LoadProjectText(bad);
    const std::string& error = load.message;
    EXPECT_FALSE(load) << bad;
    EXPECT_NE(error.find(why), std::string::npos) << error;
    EXPECT_EQ(fx.engine.Graph().FindChannel("a"), a) << error;
    EXPECT_EQ(fx.engine.Graph().Records().size(), 1u) << error;
    EXPECT_EQ(fx.engine.Frames().RunList(), std::vector<Vyr_Channel*>{fx.engine.Graph().FindChannel("a")}) << error;
    EXPECT_EQ(fx.engine.ReportText(), report) << error;
    EXPECT_EQ(fx.engine.SaveProjectText(), saved) << error;
    // The back buffer keeps the first project's 320 pixel width, so a failed load changes no frame
    // size either.
    EXPECT_EQ(FindDevice(fx.engine)->Text().backBuffer.Width(), 320) << error;
  }

  // A worker holding the graph lock sees one graph or the other, never a part of either.
  const std::string one = project("one", "[320, 200]", "");
  const std::string three = project("three", "[64, 64]", R"(, {"id": "b", "type": "Value"}, {"id": "c", "type": "Value"})");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Under the graph lock the worker expects one whole graph: 1 record with comment "one" and width
  // 320, or 3 records with comment "three" and width 64, and in both a run list of just a. Any
  // other mix is counted as torn.
  std::thread worker([&] {
    while (!done) {
      std::lock_guard<GraphLock> hold(fx.engine.Graph().Lock());
      const std::size_t n = fx.engine.Graph().Records().size();
      const bool whole = (n == 1 || n == 3) && fx.engine.Frames().RunList().size() == 1 &&
                         fx.engine.Frames().RunList()[0] == fx.engine.Graph().FindChannel("a") &&
                         (n == 3) == (fx.engine.Graph().Comment() == "\"three\"") &&
                         (n == 3) == (fx.engine.Frames().FrameWidth() == 64);
      torn += whole ? 0 : 1;
    }
  });
  // 200 loads alternate between the two projects, starting with three.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(i % 2 ? one : three)));
  done = true;
  worker.join();
  EXPECT_EQ(torn, 0);
}

TEST(Engine, AWorkerMayCreateSubscribeAndPostWhileFramesRun) {
  ProbeFixture fx;
  fx.engine.Frames().SetRunList({fx.Float(1, "a")});
  std::atomic<bool> done{false};
  // The worker makes, subscribes, posts to and destroys 300 probes while the main thread runs
  // frames until it is done.
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) {
      auto* p = static_cast<Probe*>(fx.engine.Create("Probe"));
      fx.engine.SubscribeEvents(p, 1);
      fx.engine.PostWindowMessage(0x100, static_cast<std::uint32_t>(i), 0);
      fx.engine.Destroy(p);
    }
    done = true;
  });
  while (!done) fx.engine.Frames().RunFrame();
  worker.join();
  // A last frame delivers whatever messages are still queued after the probes are gone.
  fx.engine.Frames().RunFrame();
  // Only a remains, and nothing was logged.
  EXPECT_EQ(fx.engine.Graph().Records().size(), 1u);
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{});
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  Fixture fx(std::string{});
  std::vector<std::thread> threads;
  // 8 threads each log 500 lines, odd lines as info and even as errors, 4000 lines in all.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        (i % 2 ? fx.engine.InfoMessage : fx.engine.ErrorMessage)(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
    });
  for (auto& th : threads) th.join();
  const auto lines = fx.engine.GetLog().Lines();
  ASSERT_EQ(lines.size(), 4000u);
  std::map<int, int> next;
  for (const LogLine& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.text.c_str(), "thread %d line %d", &t, &i), 2) << l.text;
    // Each line parses whole, and each thread's lines keep their order.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(l.level, i % 2 ? LogLine::Info : LogLine::Error);
  }
}

// The log keeps only the newest lines, by count and by bytes.
TEST(Log, HoldsTheRecentLinesOnlyHoweverLongTheRun) {
  Fixture fx(std::string{});
  Log& log = fx.engine.GetLog();
  const auto frameLine = [](std::size_t i) { return "frame " + std::to_string(i) + ": no language pack"; };
  // A channel that logs once a frame, for many frames.
  const std::size_t frames = 3 * Log::kMaxLines + 7;
  for (std::size_t i = 0; i < frames; ++i) fx.engine.ErrorMessage(frameLine(i).c_str());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), Log::kMaxLines);
  EXPECT_EQ(log.Size(), Log::kMaxLines);
  // The oldest kept line is number frames - kMaxLines, the newest the last one written.
  EXPECT_EQ(lines.front().text, frameLine(frames - Log::kMaxLines));
  EXPECT_EQ(lines.back(), (LogLine{LogLine::Error, frameLine(frames - 1)}));

  // Long lines: held by their bytes, the newest whole.
  const std::string page(64 << 10, 'x');
  // 200 lines of about 64 KiB each: the bytes held stay within kMaxBytes but above half of it, and
  // the newest line is kept whole.
  for (int i = 0; i < 200; ++i) fx.engine.InfoMessage((page + std::to_string(i)).c_str());
  std::size_t bytes = 0;
  for (const LogLine& l : log.Lines()) bytes += l.text.size();
  EXPECT_LE(bytes, Log::kMaxBytes);
  EXPECT_GT(bytes, Log::kMaxBytes / 2);
  EXPECT_EQ(log.Lines().back().text, page + "199");

  // A reader's mark holds across lines let go and a clear.
  const std::uint64_t mark = log.Mark();
  log.Info("loaded");
  log.Error("damaged");
  EXPECT_EQ(log.LinesSince(mark), (std::vector<LogLine>{{LogLine::Info, "loaded"}, {LogLine::Error, "damaged"}}));
  // One past the mark skips the first line written after it.
  EXPECT_EQ(log.LinesSince(mark + 1), (std::vector<LogLine>{{LogLine::Error, "damaged"}}));
  EXPECT_TRUE(log.LinesSince(log.Mark()).empty());
  log.Clear();
  EXPECT_EQ(log.Size(), 0u);
  // A clear drops the lines but keeps the count, so the old mark sees only lines written after the
  // clear.
  EXPECT_TRUE(log.LinesSince(mark).empty());
  log.Info("after");
  EXPECT_EQ(log.LinesSince(mark), (std::vector<LogLine>{{LogLine::Info, "after"}}));
}

TEST(ValueChannels, ReadAndWrittenFromTwoThreads) {
  Fixture fx(std::string{});
  auto* f = fx.Float(0);
  auto* s = fx.Text("");
  auto* idx = fx.Float(0);
  auto* arr = fx.FloatArray(idx);
  // The writer sets a float, a text and an array element 20000 times while the main thread reads
  // the same three.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      f->SetFloat(static_cast<float>(i));
      s->SetString(i % 2 ? "odd" : "even");
      arr->SetFloat(static_cast<float>(i));
    }
  });
  float last = 0;
  for (int i = 0; i < 20000; ++i) {
    last = std::max(last, f->GetFloat());
    (void)s->GetIfUseWChar();
    (void)arr->GetFloat();
  }
  writer.join();
  // After the join the last write, 19999, is what is read.
  EXPECT_EQ(f->GetFloat(), 19999.0f);
}

TEST(ValueChannels, TextsStayReadableWhileAnotherThreadSetsThem) {
  Fixture fx(std::string{});
  // Texts of different lengths, so that a text set in place of another moves or reuses its storage.
  const std::string texts[] = {"short", std::string(100, 'L'), std::string(40, 'm')};
  const std::u16string wides[] = {u"w", std::u16string(90, u'W')};
  auto* s = fx.Text(texts[0]);
  s->SetWString(wides[0].c_str());
  auto* idx = fx.Float(0);
  auto* arr = fx.Make<Zel_StringChannel>("Text");
  arr->BindIndex(idx);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      s->SetString(texts[i % 3].c_str());
      s->SetWString(wides[i % 2].c_str());
      arr->SetString(texts[(i + 1) % 3].c_str());
    }
    done = true;
  });
  int bad = 0;
  while (!done) {
    // The pointers are kept across a yield while the writer replaces the texts; each must still
    // read as one whole text that was set. The element may also be empty, before its first write.
    const char* narrow = s->GetString();
    const char16_t* wide = s->GetWString();
    const char* element = arr->GetString();
    std::this_thread::yield();  // give the writer time to set new texts while these are held
    const std::string n(narrow), e(element);
    const std::u16string w(wide);
    bad += (n != texts[0] && n != texts[1] && n != texts[2]) + (w != wides[0] && w != wides[1]) +
           (!e.empty() && e != texts[0] && e != texts[1] && e != texts[2]);
  }
  writer.join();
  EXPECT_EQ(bad, 0);
  // The last text written is texts[19999 % 3], which is texts[1], the 100-character one.
  EXPECT_EQ(std::string(s->GetString()), texts[19999 % 3]);
}
