/*
 * Drives DesktopCourier against receiving engines that open their own windows, and keeps every
 * WM_COPYDATA record that reaches a subscribed sink. Each test gets its own fresh runtime folder
 * through XDG_RUNTIME_DIR, set before any window opens. The tests check the UTF-8 payloads,
 * case-insensitive narrow and wide title lookup, silence when the window or a child is missing,
 * giving up on a window nobody serves, and delivery from a separately spawned host process.
 */
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "windows/window_registry.h"

// posix_spawn is handed this environment, so spawned hosts inherit the test's XDG_RUNTIME_DIR.
extern char** environ;

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr GUID kSinkGuid = MakeGuid("7A0C51E2-93D4-4B7E-8C11-5F2E6B0D4A39");

struct Arrival {
  ULONG_PTR tag;
  std::string bytes;
  bool operator==(const Arrival& o) const { return tag == o.tag && bytes == o.bytes; }
};

// Subscribed to window messages; keeps every copy-data record it is shown.
class Sink : public Vyr_Channel {
 public:
  explicit Sink(Engine* engine) : engine_(engine) { SetChannelName("Sink"); }
  // Event type 1 carries window messages, so DoEvent filters on the same number.
  void OneTimeInitialize() override { hostEngine->SubscribeEvents(this, 1); }
  void DoEvent(int type, unsigned long data) override {
    const auto* ev = reinterpret_cast<const WindowMessageEvent*>(data);
    // The short-circuit means data is read as a message event only when the type is 1.
    if (type != 1 || ev->message != WM_COPYDATA) return;
    // lParam is a handle that the receiving engine resolves to its record. It answers null when no
    // record is behind it.
    const COPYDATASTRUCT* record = engine_->Messages().MessageData(ev->lParam);
    if (!record) return;
    // The bytes are copied at once, because the record lives only while its message is delivered.
    arrivals.push_back({record->dwData, std::string(static_cast<const char*>(record->lpData), record->cbData)});
    // Kept so a test can ask for the record again after delivery.
    lastHandle = ev->lParam;
  }
  std::vector<Arrival> arrivals;
  std::uint32_t lastHandle = 0;

 private:
  Engine* engine_;
};

// A receiving engine with its window open and a sink subscribed.
struct Receiver {
  Fixture fx;
  Sink* sink;
  explicit Receiver(const std::u16string& title) {
    sink = static_cast<Sink*>(fx.engine.Adopt(std::make_unique<Sink>(&fx.engine),
                                              MakeChannelType("Sink", kSinkGuid), "sink"));
    std::string error;
    EXPECT_TRUE(fx.engine.Messages().OpenWindow(title, &error)) << error;
    // Without this frame the sink is never initialised, never subscribes, and records nothing.
    fx.engine.Frames().RunFrame();  // initialises the sink, which subscribes
  }
};

class Courier : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "courier-XXXXXX").string();
    runtime_ = mkdtemp(t.data());
    // Set before the fixture opens any window, and replaced in every test, so one test's windows
    // are not found by another.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    courier = fx.Make("DesktopCourier");
    title = fx.Text("Receiver");
    // The payload starts as an empty wide text. Tests set what they send.
    text = fx.WideText(u"");
    // Slot 0 is the title and slot 1 is the text, in the courier's declared link order.
    fx.Link(courier, 0, title);
    fx.Link(courier, 1, text);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(runtime_, ec);
  }

  fs::path runtime_;
  Fixture fx;
  Vyr_Channel* courier = nullptr;
  Zel_StringChannel* title = nullptr;
  Zel_StringChannel* text = nullptr;
};

TEST_F(Courier, PayloadTable) {
  Receiver rx(u"Receiver");
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"\u00E9", "\xC3\xA9"},
      {u"", ""},
      {u"hello", "hello"},
      {u"a\U0001F600", "a\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},  // a lone surrogate is replaced
  };
  std::vector<Arrival> expected;
  for (const Case& c : cases) {
    text->SetWString(c.text.c_str());
    fx.Run(courier);
    // Each run sends one record tagged 11 with the case's bytes, in the order of the cases.
    expected.push_back({11, c.bytes});
  }
  EXPECT_EQ(rx.sink->arrivals, expected);
  // The record behind the handle lives only while its message is delivered.
  EXPECT_EQ(rx.fx.engine.Messages().MessageData(rx.sink->lastHandle), nullptr);
  EXPECT_TRUE(fx.LogTexts().empty());
  EXPECT_TRUE(rx.fx.LogTexts().empty());
}

TEST_F(Courier, NarrowAndWideTitles) {
  Receiver rx(u"Caf\u00E9 Receiver");
  text->SetWString(u"x");
  struct Case {
    const char* narrow;
    const char16_t* wide;
    bool useWide;
    bool arrives;
  } cases[] = {
      {"Caf\xE9 Receiver", u"nobody", false, true},  // narrow: Windows-1252 text, FindWindowA
      {"CAF\xC9 RECEIVER", u"nobody", false, true},  // titles compare without regard to case
      {"nobody", u"Caf\u00E9 Receiver", true, true},  // wide: FindWindowW
      {"Caf\xE9 Receiver", u"nobody", true, false},
      {"nobody", u"Caf\u00E9 Receiver", false, false},
  };
  for (const Case& c : cases) {
    title->SetString(c.narrow);
    title->SetWString(c.wide);
    // Each case sets both forms and lets the flag choose. The unchosen form names a window that
    // does not exist, so only the chosen one can reach the receiver.
    title->SetIfUseWChar(c.useWide);
    const std::size_t before = rx.sink->arrivals.size();
    fx.Run(courier);
    EXPECT_EQ(rx.sink->arrivals.size(), before + (c.arrives ? 1 : 0)) << c.narrow << " wide " << c.useWide;
  }
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(Courier, NoWindowOrMissingChildSendsNothing) {
  Receiver rx(u"Receiver");
  // Three runs send nothing: a title no window has, then no text child, then no title child.
  title->SetString("Somebody else");
  fx.Run(courier);
  title->SetString("Receiver");
  fx.engine.Graph().Unlink(courier, 1);
  fx.Run(courier);
  fx.engine.Graph().Unlink(courier, 0);
  fx.Link(courier, 1, text);
  fx.Run(courier);
  EXPECT_TRUE(rx.sink->arrivals.empty());
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(Courier, ReceiverThatNeverAnswersIsGivenUp) {
  std::unique_ptr<windows::WindowHost> hung;
  // Opened on a thread that ends: nothing ever handles its messages.
  std::thread([&] { hung = windows::WindowHost::Open(u"Hung", nullptr, nullptr); }).join();
  ASSERT_TRUE(hung);
  title->SetString("Hung");
  text->SetWString(u"anyone?");
  const auto start = std::chrono::steady_clock::now();
  fx.Run(courier);
  // The run lasts at least the send limit, less 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(windows::kSendTimeoutMs - 100));
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST_F(Courier, ArrivesFromAnotherRunningEngine) {
  Receiver rx(u"Courier Test Receiver");
  const fs::path project = runtime_ / "send.json";
  // The title is lower case while the window's is mixed, so this also shows the lookup ignores
  // case across processes.
  std::ofstream(project) << R"({
  "kestrum-project": 1,
  "channels": [
    {"id": "title", "type": "Text", "text": "courier test receiver"},
    {"id": "message", "type": "Text", "wide": "h\u00e9llo from afar", "useWide": true},
    {"id": "courier", "type": "DesktopCourier", "links": ["title", "message"]}
  ],
  "run": ["courier"]
})";
  const std::string host = KESTRUM_HOST, plugins = KESTRUM_PLUGIN_DIR, file = project.string();
  const char* argv[] = {host.c_str(), "run", file.c_str(), "--window-title", "Sender",
                        "--plugins", plugins.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, host.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // The sender waits for this engine to handle the message: pump until it has.
  int status = 0;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    rx.fx.engine.DispatchMessages();
    exited = waitpid(child, &status, WNOHANG) == child;
    std::this_thread::sleep_for(1ms);
  }
  // Past the 120 s deadline the child is killed and reaped, so no process outlives the test.
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rx.sink->arrivals, (std::vector<Arrival>{{11, "h\xC3\xA9llo from afar"}}));
}

TEST_F(Courier, HostWindowBearsItsTitle) {
  const fs::path project = runtime_ / "idle.json";
  std::ofstream(project) << R"({"kestrum-project": 1, "channels": [], "run": []})";
  const std::string host = KESTRUM_HOST, plugins = KESTRUM_PLUGIN_DIR, file = project.string();
  // An enormous frame count keeps the host running until the test kills it.
  const char* argv[] = {host.c_str(), "run", file.c_str(), "--frames", "2000000000", "--window-title",
                        "Idle \xC3\xA9ngine", "--plugins", plugins.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, host.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  HWND found = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    // The search uses different case from the requested title, so it finds the window only through
    // a case-insensitive match.
    found = FindWindowW(nullptr, u"idle \u00C9NGINE");
    std::this_thread::sleep_for(5ms);
  }
  // Asked before the kill, while the host's window is still open.
  const HWND byDefaultTitle = FindWindowA(nullptr, "Kestrum");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(byDefaultTitle, nullptr);  // the option replaced the default title
  // Once that engine is gone its window is no longer found.
  EXPECT_EQ(FindWindowW(nullptr, u"Idle \u00E9ngine"), nullptr);
}

}  // namespace
