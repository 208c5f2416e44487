/*
 * Exercises the web transfer channel end to end against a loopback HTTP server. Each test builds a
 * Rig that links server, path, completion and return-text children, runs the channel, and waits on
 * the Completion child's run count to learn that the worker thread is done. Faults set through the
 * http and windows testing hooks fail single calls, cap read and write sizes, or stall a write, so
 * error lines, partial replies and graph-lock behaviour can be checked. Recording children log
 * each call the transfer makes, so the order of child reads is compared as a trace. The fixture
 * resets every fault and makes a fresh temporary folder around each test, and save paths point
 * into it.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WebTransferWide.h"
#include "http/wininet_testing.h"
#include "loopback_server.h"
#include "pipe_watchdog.h"
#include "testkit.h"
#include "text/convert.h"
#include "windows/keyboard.h"
#include "windows/windows_testing.h"

using namespace kestrum;
using namespace kestrum::test;
using http::test::LoopbackServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Removes proxy settings from the environment once, before any test, so no proxy named there
// stands between the channel and the loopback server.
struct NoProxy : ::testing::Environment {
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  }
};
// googletest takes ownership of a registered environment; registering it during static
// initialisation makes it run before the first test.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxy);

// The type identity under which Completion objects are adopted by the engine.
constexpr GUID kCompletionGuid = MakeGuid("6A0C8E52-3D7B-4E0B-9C51-2F1B7A9E4D10");
constexpr GUID kRecordingTextGuid = MakeGuid("0D5E9B6C-8A21-4F37-B1C4-6E2A9F3D7B58");

// The completion child: counts its runs, records them, and may act on each.
class Completion : public Vyr_Channel {
 public:
  // With no trace, runs are counted but nothing is recorded.
  explicit Completion(Trace* trace = nullptr) : trace_(trace) {}
  void OneTimeInitialize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = true;
  }
  // Each run is counted under the mutex. The first run also records whether OneTimeInitialize came
  // first, and which engine a channel made during the run belongs to.
  void CallChannel() override {
    if (trace_) trace_->Add("done.CallChannel");
    // Its hostEngine shows which engine the engine assigns to channels made while this child runs.
    const Vyr_Channel made;  // as a channel made during a run
    int n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The run number is taken under the lock, so `then` sees 1 only on the first run, even when
      // two runs overlap.
      n = ++runs_;
      if (n == 1) {
        initializedFirst_ = initialized_;
        firstMadeFor_ = made.hostEngine;
      }
    }
    // Waiters are woken after the lock is released. `then` also runs unlocked, so a callback that
    // starts another request whose completion calls back in does not wait on this mutex.
    changed_.notify_all();
    if (then) then(n);
  }
  // Returns false only when the timeout passes first. The predicate is checked before waiting, so
  // runs that ended before the call still count.
  bool WaitRuns(int n, std::chrono::seconds timeout = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return runs_ >= n; });
  }
  int Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  bool InitializedBeforeFirstRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initializedFirst_;
  }
  EngineInterface* FirstMadeFor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstMadeFor_;
  }
  // Optional hook called with the run number after each run, on whatever thread ran this child.
  std::function<void(int)> then;

 private:
  Trace* trace_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool initialized_ = false;
  bool initializedFirst_ = false;
  EngineInterface* firstMadeFor_ = nullptr;
};

// A text channel that records the operations the transfer calls on it.
class RecordingText : public Zel_StringChannel {
 public:
  // Each override appends "label.operation" to the trace and then forwards to the base class, so
  // the text behaves exactly as a plain one.
  RecordingText(Trace* trace, std::string label) : trace_(trace), label_(std::move(label)) {}
  const char* GetString() override {
    trace_->Add(label_ + ".GetString");
    return Zel_StringChannel::GetString();
  }
  bool GetIfUseWChar() override {
    trace_->Add(label_ + ".GetIfUseWChar");
    return Zel_StringChannel::GetIfUseWChar();
  }
  const char16_t* GetWString() override {
    trace_->Add(label_ + ".GetWString");
    return Zel_StringChannel::GetWString();
  }
  void SetIfUseWChar(bool wide) override {
    trace_->Add(label_ + ".SetIfUseWChar(" + std::to_string(wide) + ")");
    Zel_StringChannel::SetIfUseWChar(wide);
  }
  void SetWString(const char16_t* text) override {
    // The wide text is logged as UTF-8, so entries compare as narrow strings, for example
    // "ret.SetWString(ok)".
    trace_->Add(label_ + ".SetWString(" + text::Utf16ToUtf8(text) + ")");
    Zel_StringChannel::SetWString(text);
  }

 private:
  Trace* trace_;
  std::string label_;
};

using Args = std::vector<std::pair<std::u16string, std::u16string>>;

// A transfer with its server, path, return string and completion child linked.
struct Rig {
  LoopbackServer server;
  Fixture fx;
  WebTransferWide* web;
  Zel_StringChannel* host;
  Zel_StringChannel* path;
  Zel_StringChannel* ret;
  Completion* done;
  // Null until SetArgs links an argument count.
  Zel_FloatChannel* count = nullptr;

  // Links the server at 0, the path at 1, the completion at 6 and the return text at 7. The return
  // text starts as "untouched", so a test can tell whether the transfer wrote it, and /api answers
  // "ok" by default.
  explicit Rig(const std::string& object = "/api", Trace* trace = nullptr) {
    web = fx.Make<WebTransferWide>("WebTransferWide", "web");
    host = fx.Text(server.Address());
    path = fx.Text(object);
    ret = fx.Text("untouched");
    // The engine owns the adopted child; the rig keeps only a raw pointer.
    done = static_cast<Completion*>(fx.engine.Adopt(std::make_unique<Completion>(trace),
                                                    MakeChannelType("Completion", kCompletionGuid)));
    fx.Link(web, 0, host);
    fx.Link(web, 1, path);
    fx.Link(web, 6, done);
    fx.Link(web, 7, ret);
    server.Serve("/api", "ok");
  }

  // Builds a text child whose current element is chosen by the index float, one element for each
  // given text.
  Zel_StringChannel* TextArray(Zel_FloatChannel* index, const std::vector<std::u16string>& texts) {
    auto* t = fx.Text("");
    t->BindIndex(index);
    std::vector<Zel_StringChannel::Value> values;
    for (const auto& s : texts) values.push_back({"", s, true});
    t->SetElements(values);
    return t;
  }
  // Links count at 2, index at 3, names at 4 and values at 5. Both arrays bind the same index
  // child, so when the transfer sets index i, both read element i. For example, {{a,1},{b,x y}}
  // gives count 2 and the body "a=1&b=x+y".
  void SetArgs(const Args& args) {
    auto* index = fx.Float(0);
    std::vector<std::u16string> names, values;
    for (const auto& [n, v] : args) {
      names.push_back(n);
      values.push_back(v);
    }
    count = fx.Float(static_cast<float>(args.size()));
    fx.Link(web, 2, count);
    fx.Link(web, 3, index);
    fx.Link(web, 4, TextArray(index, names));
    fx.Link(web, 5, TextArray(index, values));
  }
  // Link 8. The request table shows 0.5 still posts and 0.51 gets.
  void SetVerb(float v) { fx.Link(web, 8, fx.Float(v)); }
  void SetSavePath(const fs::path& p) { fx.Link(web, 11, fx.Text(p.string())); }

  // Waits until the completion child has run `runs` times in total, not `runs` more times. An
  // ASSERT failure here ends only this helper, not the calling test.
  void RunAndWait(int runs = 1) {
    fx.Run(web);
    ASSERT_TRUE(done->WaitRuns(runs));
  }
  // Reads the return text as wide or narrow according to its flag, and gives it as UTF-8 either
  // way.
  std::string Reply() { return ret->GetIfUseWChar() ? text::Utf16ToUtf8(ret->GetWString()) : ret->GetString(); }

  // Runs the channel until it starts a request again, which shows the last
  // one is over; the new request's reply is held back, so it writes nothing.
  void WaitUntilIdle() {
    // A held reply is never sent, so the probing request leaves the return text and the completion
    // child as they were.
    server.Hold("/api", "next");
    const std::size_t before = server.Requests().size();
    // A run made while the channel is busy sends nothing. The first run that reaches the server
    // therefore shows the earlier request released the channel. Each try waits 20 ms, for up to a
    // minute.
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      fx.Run(web);
      if (server.WaitForRequests(before + 1, 20ms)) return;
    }
    FAIL() << "the channel never took a run again";
  }
};

// Reads the whole file in binary mode, so zero bytes and byte-order marks survive; a missing file
// gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class WebTransferWideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFaults();
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer;
    // it returns null on failure.
    std::string pattern = (fs::temp_directory_path() / "webtransfer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    ResetFaults();
    fs::remove_all(dir);
  }
  // Called both before and after each test, so no fault set by one test reaches the next.
  void ResetFaults() {
    faults.Reset();
    files.Reset();
  }
  fs::path dir;
  http::testing::Faults faults;
  windows::testing::Faults files;
};

}  // namespace

// Checks the registered type record, the twelve declared links with their names, types and indices
// in order, and the dependency list after one run.
TEST_F(WebTransferWideTest, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("WebTransferWide");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "79E7A9FD-E67A-4027-B621-49415312E8E0");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);

  Vyr_Channel* web = fx.Make("WebTransferWide");
  EXPECT_STREQ(web->GetChannelName(), "WebTransferWide");
  const std::pair<const char*, const char*> want[] = {
      {"IN: Server Domain", "Text"},
      {"IN: Server Path", "Text"},
      {"IN: Num Args", "Value"},
      {"OUT: Arg Index", "Value"},
      {"IN: Arg Names", "Text"},
      {"IN: Arg Values", "Text"},
      {"OnFetchComplete (optional)", "ChannelCaller"},
      {"OUT: Return String", "Text"},
      {"IN: Verb (opt. 0=post,1=get)", "Value"},
      {"OUT: Debug", "Text"},
      {"Content-Type (optional)", "Text"},
      {"Save Filepath (optional)", "Text"},
  };
  const auto& links = ChannelGraph::DeclaredLinks(web);
  ASSERT_EQ(links.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i].first);
    EXPECT_STREQ(links[i].acceptedType.typeName, want[i].second);
    EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
  }
  // Link 6, the completion, accepts any channel type.
  EXPECT_EQ(links[6].acceptedType.typeGuid, kAnyChannelGuid);
  EXPECT_EQ(links[0].acceptedType.typeGuid, kStringChannelGuid);
  EXPECT_EQ(links[2].acceptedType.typeGuid, kFloatChannelGuid);

  fx.Run(web);  // no children: the request fails at the connection
  // Read after a run; exactly two entries are expected, in this order.
  const auto& deps = fx.engine.Graph().RecordOf(web)->dependencies.entries;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].library, "MSVCR71.dll");
  EXPECT_EQ(deps[1].library, "MSVCP71.dll");
}

// Each case sets the verb and argument links and checks method, target and body. A GET puts the
// arguments after "?" even when there are none. A POST puts them in the body, with a
// Content-Length equal to its byte count. A space becomes "+", and every byte of the UTF-8 text
// outside letters and digits is percent-encoded, including "-", ".", "_" and "~". A pair with
// empty name and value adds nothing, while a name with an empty value still adds "name=".
TEST_F(WebTransferWideTest, RequestsAreBuiltFromTheChildren) {
  const Args twoArgs = {{u"a", u"1"}, {u"b", u"x y"}};
  struct Case {
    const char* name;
    bool verbLinked;
    float verb;
    bool argsLinked;
    Args args;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"no verb child posts", false, 0, true, twoArgs, "POST", "/api", "a=1&b=x+y"},
      {"verb 0.5 posts", true, 0.5f, true, twoArgs, "POST", "/api", "a=1&b=x+y"},
      {"verb 0.51 gets", true, 0.51f, true, twoArgs, "GET", "/api?a=1&b=x+y", ""},
      {"get without argument links", true, 1, false, {}, "GET", "/api?", ""},
      {"post without argument links", true, 0, false, {}, "POST", "/api", ""},
      {"a lone equals sign is no arguments", true, 0, true, {{u"", u""}}, "POST", "/api", ""},
      {"get with a lone equals sign", true, 1, true, {{u"", u""}}, "GET", "/api?", ""},
      {"zero arguments", true, 0, true, {}, "POST", "/api", ""},
      {"names and values in UTF-8, every other byte encoded", true, 0, true,
       {{u"\u00e9-._~", u"\U0001F600&="}, {u"Az09", u""}}, "POST", "/api",
       "%C3%A9%2D%2E%5F%7E=%F0%9F%98%80%26%3D&Az09="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so the server's request log starts empty.
    Rig r;
    if (c.verbLinked) r.SetVerb(c.verb);
    if (c.argsLinked) r.SetArgs(c.args);
    r.RunAndWait();
    auto seen = r.server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_EQ(seen[0].Header("User-Agent"), "trelvo");
    // With no link 10, the form content type with a charset is sent.
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    if (std::string(c.method) == "POST") {
      EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(std::strlen(c.body)));
    }
    EXPECT_EQ(r.Reply(), "ok");
    EXPECT_TRUE(r.fx.Errors().empty());
  }
}

// A header text on link 10 is sent as a header line in place of the default Content-Type. Wide
// header text is sent as UTF-8, and a narrow path's bytes are percent-encoded as they are.
TEST_F(WebTransferWideTest, HeaderTextAndNarrowTextsAreConverted) {
  Rig r("/caf\xC3\xA9");  // a narrow path is UTF-8
  r.fx.Link(r.web, 10, r.fx.WideText(u"X-Game: \u00e9t\u00e9"));
  r.RunAndWait();
  auto seen = r.server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/caf%C3%A9");
  EXPECT_EQ(seen[0].Header("X-Game"), "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(seen[0].Has("Content-Type"));

  // A narrow server text is ANSI; a narrow header text too.
  r.host->SetString("h\xE9te");
  r.fx.Link(r.web, 10, r.fx.Text("X: \xE9"));
  // The getters read their children when called, so they are checked directly, outside any run.
  EXPECT_STREQ(r.web->GetTargetServer(), "h\xC3\xA9te");
  EXPECT_STREQ(r.web->GetContentType(), "X: \xC3\xA9");
  // The one high byte becomes a two-byte sequence, so "X: " plus two bytes gives 5.
  EXPECT_EQ(r.web->GetContentTypeLength(), 5u);
}

// Every child is replaced by a recording one, and the trace of calls from one run is compared with
// the expected order. This is done for a POST (verb 0) and a GET (verb 1).
TEST_F(WebTransferWideTest, ChildrenAreAskedInTheirOrder) {
  for (float verb : {0.0f, 1.0f}) {
    SCOPED_TRACE(verb);
    Trace trace;
    Rig r("/api", &trace);
    auto text = [&](const char* label, Zel_StringChannel* init) {
      auto* t = static_cast<RecordingText*>(r.fx.engine.Adopt(
          std::make_unique<RecordingText>(&trace, label), MakeChannelType("Text", kStringChannelGuid)));
      // Recording children copy their starting narrow text from the rig's plain children.
      t->SetString(init ? init->GetString() : "");
      return t;
    };
    auto* host = text("server", r.host);
    auto* path = text("path", r.path);
    auto* ret = text("ret", nullptr);
    auto* ctype = text("ctype", nullptr);
    ctype->SetString("X-A: 1");
    auto* save = text("save", nullptr);
    save->SetString((dir / "reply.txt").string().c_str());
    auto* count = AddRecordingFloat(r.fx, trace, "count");
    count->SetFloat(2);
    auto* index = AddRecordingFloat(r.fx, trace, "index");
    auto* names = text("names", nullptr);
    auto* values = text("values", nullptr);
    names->BindIndex(index);
    values->BindIndex(index);
    names->SetElements({{"", u"a", true}, {"", u"b", true}});
    values->SetElements({{"", u"1", true}, {"", u"2", true}});
    auto* verbChild = AddRecordingFloat(r.fx, trace, "verb");
    verbChild->SetFloat(verb);
    // Link 9, the debug output, is left unlinked.
    Vyr_Channel* children[12] = {host, path, count, index, names, values, r.done, ret, verbChild, nullptr, ctype, save};
    for (int i = 0; i < 12; ++i)
      if (children[i]) r.fx.Link(r.web, i, children[i]);
    // Cleared after setup, so only calls made by the run are compared.
    trace.Clear();
    r.RunAndWait();

    std::vector<std::string> build;
    // One pass over the arguments: for each i, the count is read, the index is set to i, and both
    // arrays are read wide. A last read of the count ends the loop; with two arguments, that is
    // two rounds plus one read.
    for (int i = 0; i < 2; ++i)
      build.insert(build.end(), {"count.GetFloat", "index.SetFloat(" + std::to_string(i) + ")", "names.GetWString",
                                 "values.GetWString"});
    build.push_back("count.GetFloat");
    std::vector<std::string> want = {"server.GetIfUseWChar", "server.GetString", "verb.GetFloat",
                                     "path.GetIfUseWChar", "path.GetString", "verb.GetFloat"};
    auto add = [&](const std::vector<std::string>& more) { want.insert(want.end(), more.begin(), more.end()); };
    // A GET builds the arguments once. A POST reads the verb, builds twice, reads it again and
    // builds a third time.
    if (verb == 1.0f) {
      add(build);
      add({"verb.GetFloat", "verb.GetFloat"});
    } else {
      add({"verb.GetFloat"});
      add(build);
      add(build);
      add({"verb.GetFloat"});
      add(build);
    }
    // After the request, the header text is read twice, the return text is switched to wide and
    // written, the save path is read, and the completion runs last.
    add({"ctype.GetIfUseWChar", "ctype.GetString", "ctype.GetIfUseWChar", "ctype.GetString", "ret.SetIfUseWChar(1)",
         "ret.SetWString(ok)", "save.GetString", "done.CallChannel"});
    // The argument arrays read their index child themselves: not the transfer's doing.
    std::vector<std::string> asked;
    for (const std::string& e : trace.Entries())
      if (e != "index.GetFloat") asked.push_back(e);
    EXPECT_EQ(asked, want);
    // The save path read in the trace led to the reply being written there.
    EXPECT_EQ(ReadFile(dir / "reply.txt"), "ok");
  }
}

// Each case lists the expected error lines, the return text afterwards and the number of
// completion runs. Failures from opening through sending write "Error" and still run the
// completion. A read failing part-way keeps what arrived, with no error. A failed save write logs
// a line and still completes. A save file that cannot be created or opened logs "failed to write
// file" with no completion. A failed AttemptConnect logs nothing, leaves the return text alone and
// runs no completion.
TEST_F(WebTransferWideTest, FailuresLogTheirLineAndEndTheRequest) {
  using Call = http::testing::Call;
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::vector<std::string> errors;
    const char* reply;  // child 7 afterwards
    int completions;
  } cases[] = {
      {"open", [&](Rig&) { faults.FailCall(Call::Open, 12004); }, {"HTTP InternetOpen Failed"}, "Error", 1},
      {"connect", [&](Rig&) { faults.FailCall(Call::Connect, 12007); }, {"HTTP InternetConnect Failed"}, "Error", 1},
      {"open request",
       [&](Rig&) { faults.FailCall(Call::OpenRequest, 12004); },
       {"HTTP OpenRequest Failed"},
       "Error",
       1},
      {"send", [&](Rig&) { faults.FailCall(Call::SendRequest, 12029); }, {"HTTPSendRequestFailed"}, "Error", 1},
      {"no server child",
       [](Rig& r) { r.fx.engine.Graph().Unlink(r.web, 0); },
       {"HTTP InternetConnect Failed"},
       "Error",
       1},
      {"a server text with a scheme",
       [](Rig& r) { r.host->SetString(("http://" + r.server.Address()).c_str()); },
       {"HTTP InternetConnect Failed"},
       "Error",
       1},
      {"nobody listening",
       [](Rig& r) {
         // The port of a server that is destroyed at once, so nothing listens there.
         int port;
         {
           LoopbackServer gone;
           port = gone.Port();
         }
         r.host->SetString(("127.0.0.1:" + std::to_string(port)).c_str());
       },
       {"HTTPSendRequestFailed"},
       "Error",
       1},
      {"a read fails part-way",
       [&](Rig& r) {
         r.server.Serve("/api", "0123456789");
         // The reply is ten bytes, but reads fail after four, so only "0123" arrives.
         faults.FailReadsAfter(4, 12031);
       },
       {},
       "0123",
       1},
      {"a write to the save file fails",
       [&](Rig& r) {
         r.SetSavePath(dir / "partial.txt");
         files.LimitWrites(1);
         files.FailWritesAfter(1);
       },
       {"WriteFileFailed webtransferwide"},
       "ok",
       1},
      {"the save file cannot be made",
       [&](Rig& r) { r.SetSavePath(dir / "no" / "such" / "folder.txt"); },
       {"failed to write file"},
       "ok",
       0},
      {"the save file is refused",
       [&](Rig& r) {
         r.SetSavePath(dir / "refused.txt");
         files.FailCall(windows::testing::Call::CreateFile, ERROR_ACCESS_DENIED);
       },
       {"failed to write file"},
       "ok",
       0},
      {"attempt to connect fails", [&](Rig&) { faults.FailCall(Call::AttemptConnect, 12029); }, {}, "untouched", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaults();
    Rig r;
    c.arrange(r);
    // Cases without a completion poll until the expected lines are logged and AttemptConnect was
    // reached. The faults are then removed before checking that the channel takes a run again.
    if (c.completions) {
      r.RunAndWait();
    } else {
      r.fx.Run(r.web);
      // Past the fault's point, the faults go, and the channel must take a run again.
      for (auto end = std::chrono::steady_clock::now() + 60s;
           (r.fx.Errors().size() < c.errors.size() || faults.Calls(Call::AttemptConnect) == 0) &&
           std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
      ResetFaults();
      r.WaitUntilIdle();  // the channel is not left busy
      EXPECT_EQ(r.done->Runs(), 0);
    }
    ResetFaults();
    EXPECT_EQ(r.fx.Errors(), c.errors);
    EXPECT_EQ(r.Reply(), c.reply);
    // A second run must send a request and complete. The server link is restored first, because
    // some cases unlinked it or gave it a bad address.
    if (c.completions) {
      // Busy is cleared: the next run makes a request.
      r.host->SetString(r.server.Address().c_str());
      r.fx.Link(r.web, 0, r.host);
      r.server.Serve("/api", "again");
      r.RunAndWait(2);
      EXPECT_EQ(r.Reply(), "again");
    }
  }
}

// A worker that cannot start logs one line and leaves the return text alone. The next run must
// still work, with one completion in all.
TEST_F(WebTransferWideTest, AThreadThatCannotStartLeavesTheChannelIdle) {
  Rig r;
  files.FailCall(windows::testing::Call::ThreadStart, ERROR_NOT_ENOUGH_MEMORY, 1);
  r.fx.Run(r.web);
  EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{"WebTransferWide: the request's thread could not be started"});
  EXPECT_EQ(r.Reply(), "untouched");
  r.RunAndWait();
  EXPECT_EQ(r.Reply(), "ok");
  EXPECT_EQ(r.done->Runs(), 1);
}

// Every reply must reach the file byte for byte, while the text stops at a zero byte and drops a
// leading byte-order mark.
TEST_F(WebTransferWideTest, RepliesArriveWholeInTextAndFile) {
  std::string megabyte(1000000, '\0');
  // A cycle of the 26 lowercase letters, one million bytes long.
  for (std::size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"a zero byte ends the text, not the file", std::string("ab\0cd", 5), "ab"},
      {"an empty reply", "", ""},
      {"a reply far larger than the first buffer", megabyte, megabyte},
      {"UTF-8 becomes wide text", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a byte-order mark is no text", "\xEF\xBB\xBFhi \xC3\xA9", "hi \xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.server.Serve("/api", c.body);
    fs::path file = dir / "reply.bin";
    // The file starts longer than most replies, so a byte-for-byte match shows the old content was
    // replaced, not overwritten in part.
    std::ofstream(file) << "an older, longer file";
    r.SetSavePath(file);
    r.RunAndWait();
    EXPECT_EQ(r.Reply(), c.text);
    EXPECT_EQ(ReadFile(file), c.body);
    EXPECT_TRUE(r.fx.Errors().empty());
  }
}

// The text is converted as the reply arrives: however its reads split a
// sequence, a mark or the text's end, the text is the one a whole reply gives.
TEST_F(WebTransferWideTest, TextsAreTheSameHoweverTheReplyIsSplit) {
  // Bodies with a mark alone, a partial mark, a mark before a zero byte, and multi-byte sequences
  // broken or cut at the end.
  const std::string bodies[] = {
      "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC!",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      std::string("\xEF\xBB\xBF\0after", 9),
      std::string("ab\xE2\x82\0cd \xC3\xA9", 11),
      "cut \xF0\x9F\x98",
      "\x80\x80\x80\x80\x80\xC3\xA9\xC3 x \xE2\x82 y \xF0\x9F\x98\x80\x80",
  };
  for (const std::string& body : bodies) {
    std::string whole;
    // Limit 0 comes first and reads unsplit, setting `whole`. Each later limit caps every read at
    // that many bytes and must give the same text.
    for (DWORD limit : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
      SCOPED_TRACE(testing::Message() << "body " << &body - bodies << ", reads of " << limit);
      Rig r;
      r.server.Serve("/api", body);
      faults.LimitReads(limit);
      r.RunAndWait();
      // Removed before the next rig, so a limit never reaches a later body.
      faults.LimitReads(0);
      if (limit == 0)
        whole = r.Reply();
      else
        EXPECT_EQ(r.Reply(), whole);
      EXPECT_TRUE(r.fx.Errors().empty());
    }
  }
}

// The reply file is written without the graph lock: frames go on meanwhile,
// and the completion child still comes after the whole file.
TEST_F(WebTransferWideTest, FramesRunWhileTheReplyFileIsWritten) {
  // At the worker's first write to the file, waits for the engine thread to run two frames.
  struct FramesDuringWrite final : windows::testing::Hook {
    // Counted by the test's frame loop on the engine thread.
    std::atomic<long> frames{0};
    std::atomic<int> seen{-1};  // -1 before the first write, then 1 when frames ran during it, 0 when none did
    DWORD Before(windows::testing::Call call) override {
      int first = -1;
      // The compare-exchange lets only the first WriteFile call wait; every later call passes at
      // once.
      if (call != windows::testing::Call::WriteFile || !seen.compare_exchange_strong(first, 0)) return 0;
      const long at = frames.load();
      for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        // Two more frames can only run if the worker does not hold the graph lock while it writes.
        if (frames.load() >= at + 2) {
          seen.store(1);
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      return 0;
    }
    bool Transfer(windows::testing::Call, DWORD*, DWORD*) override { return true; }
    void Wrote(DWORD) override {}
    bool CurrentDirectory(std::string*, DWORD*) override { return false; }
    windows::testing::Installation<windows::testing::Hook> installed{&windows::testing::SetHook, this};
  } hook;
  Rig r;
  // A 4 MiB body.
  const std::string body(4 << 20, 'r');
  r.server.Serve("/api", body);
  const fs::path file = dir / "reply.bin";
  r.SetSavePath(file);
  r.fx.Run(r.web);
  // Runs frames on this thread until the completion has run, for up to two minutes.
  for (auto end = std::chrono::steady_clock::now() + 120s; r.done->Runs() == 0 && std::chrono::steady_clock::now() < end;) {
    r.fx.engine.Frames().RunFrame();
    ++hook.frames;
  }
  EXPECT_EQ(hook.seen.load(), 1) << "no frame ran while the reply was written";
  ASSERT_EQ(r.done->Runs(), 1);
  EXPECT_EQ(fs::file_size(file), body.size());
  EXPECT_EQ(r.Reply(), body);
}

TEST_F(WebTransferWideTest, ASaveFileThatIsANamedPipeIsRefusedAtOnce) {
  Rig r;
  const fs::path pipe = dir / "reply.txt";
  // A FIFO: on POSIX, opening one for writing without the nonblocking flag waits for a reader.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  r.SetSavePath(pipe);
  // Ends with the refusal's line, or with the completion that follows a write.
  ASSERT_TRUE(FinishesWithoutWaitingOn(pipe, [&] {
    r.fx.Run(r.web);
    for (auto end = std::chrono::steady_clock::now() + 60s;
         r.fx.Errors().empty() && r.done->Runs() == 0 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(5ms);
  })) << "the save file's open waited for a reader";
  // The refusal logs one line, the text reply still arrives, no completion runs, and the pipe is
  // left as a FIFO.
  EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{"failed to write file"});
  EXPECT_EQ(r.Reply(), "ok");
  r.WaitUntilIdle();
  EXPECT_EQ(r.done->Runs(), 0);
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(WebTransferWideTest, AReplyIsKeptUpToTheLimitAndCutPastIt) {
  // 64 << 20, that is 67108864 bytes.
  const std::size_t limit = WebTransferWide::kReplyLimit;
  struct Case {
    const char* name;
    std::size_t bytes;
    bool stated;  // a Content-Length, or chunks without one (the buffer grows as the reply comes)
  };
  std::vector<Case> cases = {{"past the limit, its length stated", limit + 3, true}};
  // Each further reply of 64 MiB adds seconds, half a minute under
  // ThreadSanitizer: the buffer's edge without a stated length is checked
  // outside ThreadSanitizer, the cut without a length in the plain build only.
#if !defined(__SANITIZE_THREAD__)
  cases.push_back({"exactly the limit, no length stated", limit, false});
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  cases.push_back({"a byte past the limit, no length stated", limit + 1, false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The body starts "ab" and a zero byte, so the text is always "ab". Shared, so the handler
    // lambdas keep the 64 MiB body alive without copying it.
    auto body = std::make_shared<const std::string>(std::string("ab\0", 3) + std::string(c.bytes - 3, 'x'));
    if (c.stated) {
      r.server.Serve("/api", *body);
    } else {
      r.server.On("/api", [body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [body](std::size_t sent, httplib::DataSink& sink) {
          // Sends at most 1 MiB per chunk; once everything is sent, done() ends the chunked reply.
          const std::size_t piece = std::min<std::size_t>(body->size() - sent, 1 << 20);
          if (piece > 0) return sink.write(body->data() + sent, piece);
          sink.done();
          return true;
        });
      });
    }
    const fs::path saved = dir / "reply.bin";
    r.SetSavePath(saved);
    r.RunAndWait();
    EXPECT_EQ(r.Reply(), "ab");
    // The file keeps min(size, limit) bytes; the cut line is logged only when the reply was longer
    // than the limit.
    const std::size_t kept = std::min(c.bytes, limit);
    EXPECT_EQ(fs::file_size(saved), kept);
    EXPECT_TRUE(ReadFile(saved) == body->substr(0, kept)) << "the saved reply differs";
    if (c.bytes > limit)
      EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{"WebTransferWide: the reply was cut at 67108864 bytes"});
    else
      EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{});
    fs::remove(saved);
  }
}

// Runs made while a held request is in flight send nothing. After release, frames run one after
// another, and still exactly one request completes with the late reply.
TEST_F(WebTransferWideTest, ARunWhileARequestIsInFlightChangesNothing) {
  Rig r;
  r.server.Hold("/api", "late");
  r.fx.Run(r.web);
  ASSERT_TRUE(r.server.WaitForRequests(1));
  r.fx.Run(r.web);
  r.fx.Run(r.web);
  // Frames run back to back meanwhile; the worker still gets the graph between them.
  r.fx.engine.Frames().SetRunList({r.ret});
  r.server.Release();
  for (auto end = std::chrono::steady_clock::now() + 60s; r.done->Runs() == 0 && std::chrono::steady_clock::now() < end;)
    r.fx.engine.Frames().RunFrame();
  EXPECT_EQ(r.done->Runs(), 1);
  EXPECT_EQ(r.Reply(), "late");
  EXPECT_EQ(r.server.Requests().size(), 1u);
}

// The completion's first run starts the next request from inside itself. A second request and
// reply show the channel was free again by the time the completion ran.
TEST_F(WebTransferWideTest, ACompletionChildCanStartTheNextRequest) {
  Rig r;
  r.done->then = [&](int n) {
    if (n == 1) {
      r.server.Serve("/api", "second");
      r.web->CallChannel();
    }
  };
  r.RunAndWait(2);
  EXPECT_EQ(r.server.Requests().size(), 2u);
  EXPECT_EQ(r.Reply(), "second");
}

TEST_F(WebTransferWideTest, TheCompletionChildIsRunAsTheEngineRunsAChannel) {
  // Its first run comes before any frame: the worker initialises it first,
  // channels made meanwhile belong to the engine, and what it throws is
  // logged with its reason.
  Rig r;
  r.done->then = [](int) { throw std::runtime_error("no room for the reply"); };
  r.RunAndWait();
  { std::lock_guard<GraphLock> runOver(r.fx.engine.Graph().Lock()); }  // the worker holds it until its run is logged
  EXPECT_TRUE(r.done->InitializedBeforeFirstRun());
  EXPECT_EQ(r.done->FirstMadeFor(), &r.fx.engine);
  const auto errors = r.fx.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no room for the reply"), std::string::npos) << errors[0];
}

TEST_F(WebTransferWideTest, ATypingBoxAsCompletionChildTakesKeysWhileFramesRun) {
  // A fixed US layout, so the 'A' and 'B' key codes type "a" and "b".
  setenv("XKB_DEFAULT_LAYOUT", "us", 1);
  unsetenv("XKB_DEFAULT_VARIANT");
  Rig r;
  GraphLock& graph = r.fx.engine.Graph().Lock();
  // Checked under the graph lock, which the worker holds while it writes the return text.
  auto replyIs = [&](const char* text) {
    std::lock_guard<GraphLock> hold(graph);
    return r.Reply() == text;
  };
  auto typed = [&](Vyr_Channel* box) { return std::u16string(static_cast<Zel_StringChannel*>(box)->GetWString()); };
  // Before any frame: the worker's run of the box initialises it, so it takes the next key.
  Vyr_Channel* first = r.fx.Make("WideTypingInput", "first");
  r.fx.Link(r.web, 6, first);
  r.fx.Run(r.web);
  for (auto end = std::chrono::steady_clock::now() + 60s; !replyIs("ok") && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(replyIs("ok"));
  r.fx.engine.PostWindowMessage(WM_KEYDOWN, 'A', 1);
  r.fx.engine.DispatchMessages();
  EXPECT_EQ(typed(first), u"a");

  // A second box, made between frames, completes the next request while the
  // engine thread runs frames, delivers keys and makes channels.
  Vyr_Channel* second = r.fx.Make("WideTypingInput", "second");
  r.fx.Link(r.web, 6, second);
  r.server.Serve("/api", "second");
  r.fx.Run(r.web);
  std::size_t keys = 0;
  // Each round posts a B key, runs a frame and makes a float channel, so keys, frames and new
  // channels all overlap the request.
  for (auto end = std::chrono::steady_clock::now() + 60s; !replyIs("second") && std::chrono::steady_clock::now() < end;) {
    r.fx.engine.PostWindowMessage(WM_KEYDOWN, 'B', 1);
    ++keys;
    r.fx.engine.Frames().RunFrame();
    r.fx.Float(static_cast<float>(keys));
  }
  ASSERT_TRUE(replyIs("second"));
  r.fx.engine.PostWindowMessage(WM_KEYDOWN, 'B', 1);
  r.fx.engine.Frames().RunFrame();
  ++keys;
  // The first box got every B key. The second got only keys after its own initialisation, so its
  // text is a non-empty run of b.
  EXPECT_EQ(typed(first), u"a" + std::u16string(keys, u'b'));
  const std::u16string late = typed(second);
  EXPECT_FALSE(late.empty());
  EXPECT_EQ(late, std::u16string(late.size(), u'b'));
  EXPECT_TRUE(r.fx.Errors().empty());
}

// Destroying the channel must end its worker in two waiting states: waiting on a reply that never
// comes, and waiting on the graph lock held by the destroying thread.
TEST_F(WebTransferWideTest, DestroyingTheChannelStopsItsRequest) {
  {
    // Waiting for a reply that does not come.
    Rig r;
    r.server.Hold("/api", "never read");
    r.fx.Run(r.web);
    ASSERT_TRUE(r.server.WaitForRequests(1));
    auto start = std::chrono::steady_clock::now();
    r.fx.engine.Destroy(r.web);
    // Under 20 s, no completion, the reply unchanged and no internet handle left open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(r.done->Runs(), 0);
    EXPECT_EQ(r.Reply(), "untouched");
    EXPECT_EQ(http::testing::OpenHandles(), 0u);
  }
  {
    // Waiting for the graph lock that the destroying thread holds.
    Rig r;
    std::lock_guard<GraphLock> hold(r.fx.engine.Graph().Lock());
    r.fx.Run(r.web);
    std::this_thread::sleep_for(100ms);
    r.fx.engine.Destroy(r.web);
    EXPECT_EQ(r.done->Runs(), 0);
    // The worker never got the lock, so no request reached the server.
    EXPECT_TRUE(r.server.Requests().empty());
  }
}

TEST_F(WebTransferWideTest, TransfersCancelledByTheEnginesTeardownLogNothing) {
  // The engine unlinks every channel, then destroys them one by one; each
  // transfer lends the graph lock while it waits for its worker, so the other
  // transfer's worker runs meanwhile with its children gone.
  for (int round = 0; round < 3; ++round) {
    Rig r;
    WebTransferWide* second = r.fx.Make<WebTransferWide>("WebTransferWide", "second");
    r.fx.Link(second, 0, r.host);
    r.fx.Link(second, 1, r.path);
    r.fx.Link(second, 7, r.fx.Text("untouched"));
    {
      std::lock_guard<GraphLock> hold(r.fx.engine.Graph().Lock());
      r.fx.Run(r.web);
      r.fx.Run(second);
      // Both transfers run and Clear is called while this thread holds the graph lock; afterwards,
      // no log line may appear.
      std::this_thread::sleep_for(100ms);  // both workers wait for the graph
      r.fx.engine.Clear();
    }
    EXPECT_EQ(r.fx.LogTexts(), std::vector<std::string>{}) << "round " << round;
  }
}

// Loads the example project with its server and save path pointed at this test. Frames run until
// its done value turns positive; then the query string, the reply text and the saved file are
// checked.
TEST_F(WebTransferWideTest, TheExampleFetchesAndSavesItsPage) {
  const fs::path source(KESTRUM_SOURCE_DIR);
  const std::string page = ReadFile(source / "examples/web/get.html");
  LoopbackServer server;
  server.Serve("/get.html", page, "text/html");
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(source / "examples/web-get.json")));
  // Served here, not on the port the example names; saved here, not in the current folder.
  static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("server"))->SetString(server.Address().c_str());
  static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("save-path"))
      ->SetString((dir / "reply.html").string().c_str());
  auto* done = static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("done"));
  for (auto end = std::chrono::steady_clock::now() + 60s; !(done->GetFloat() > 0) && std::chrono::steady_clock::now() < end;)
    fx.engine.Frames().RunFrame();
  ASSERT_GT(done->GetFloat(), 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The space in an argument becomes "+", and the other non-alphanumeric bytes are
  // percent-encoded.
  EXPECT_EQ(seen[0].target, "/get.html?player=Ana+Lu&track=r%C3%A9sum%C3%A9%2D3");
  EXPECT_EQ(text::Utf16ToUtf8(static_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("reply"))->GetWString()),
            page);
  EXPECT_EQ(ReadFile(dir / "reply.html"), page);
  EXPECT_TRUE(fx.Errors().empty());
}
