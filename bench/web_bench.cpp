// The web transfer over loopback (a 300 KB and a 10 MB reply) against
// libcurl's own GET of the same reply into memory, the host's whole run of the
// GET example fetching 10 MB against the curl command fetching the same URL,
// the POST body built from 1,000 and 10,000 arguments of 100 characters
// against one URL encoding of the same text, and the longest frame while a
// reply is saved to a file against the same reply without one, all in the
// same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "WebTransferWide.h"
#include "http/wininet.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"
#include "kit/CkString.h"
#include "text/convert.h"
#include "loopback_server.h"
#include "run_program.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

constexpr GUID kDoneGuid = MakeGuid("2B7E5A31-94C6-4D08-8F1A-63D2C0E7B945");

// The completion child: the benchmark waits for it.
class Done : public Vyr_Channel {
 public:
  void CallChannel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_;
    changed_.notify_all();
  }
  void WaitFor(int runs) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return runs_ >= runs; });
  }
  int Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
};

std::string Body(std::size_t bytes) {
  std::string s(bytes, ' ');
  for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('a' + (i * 31 + i / 97) % 26);
  return s;
}

http::test::LoopbackServer& Server() {
  static auto* server = [] {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    auto* s = new http::test::LoopbackServer;
    s->Serve("/300k", Body(300000));
    s->Serve("/10m", Body(10000000));
    return s;
  }();
  return *server;
}

const char* PathFor(std::int64_t bytes) { return bytes == 300000 ? "/300k" : "/10m"; }

struct Transfer {
  Engine engine;
  WebTransferWide* web;
  Done* done;
  Zel_StringChannel* reply;
  int runs = 0;

  explicit Transfer(const char* path) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    web = static_cast<WebTransferWide*>(engine.Create("WebTransferWide"));
    auto* host = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName));
    host->SetString(Server().Address().c_str());
    auto* object = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName));
    object->SetString(path);
    auto* verb = static_cast<Zel_FloatChannel*>(engine.Create(kFloatTypeName));
    verb->SetFloat(1);
    reply = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName));
    done = static_cast<Done*>(engine.Adopt(std::make_unique<Done>(), MakeChannelType("Done", kDoneGuid, kDoneGuid)));
    engine.Graph().Link(web, 0, host);
    engine.Graph().Link(web, 1, object);
    engine.Graph().Link(web, 6, done);
    engine.Graph().Link(web, 7, reply);
    engine.Graph().Link(web, 8, verb);
  }
  void Fetch() {
    engine.Frames().Run(web);
    done->WaitFor(++runs);
  }
};

void BM_WebTransfer(benchmark::State& state) {
  Transfer t(PathFor(state.range(0)));
  for (auto _ : state) t.Fetch();
  if (text::Length16(t.reply->GetWString()) != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("the reply did not arrive whole");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WebTransfer)->Arg(300000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest of the frames run back to back while a 10 MB reply arrives,
// saved to a file (file:1) and not (file:0): the file is written outside the
// graph lock, so no frame waits for it.
void BM_LongestFrameWhileAReplyArrives(benchmark::State& state) {
  Transfer t("/10m");
  const fs::path file = fs::temp_directory_path() / ("web_bench-" + std::to_string(::getpid()) + ".bin");
  if (state.range(0) != 0) {
    auto* path = static_cast<Zel_StringChannel*>(t.engine.Create(kStringTypeName));
    path->SetString(file.c_str());
    t.engine.Graph().Link(t.web, 11, path);
  }
  double longest = 0;
  for (auto _ : state) {
    t.engine.Frames().Run(t.web);
    ++t.runs;
    while (t.done->Runs() < t.runs) {
      const auto start = std::chrono::steady_clock::now();
      t.engine.Frames().RunFrame();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["longest_frame_ms"] = longest;
  fs::remove(file);
}
BENCHMARK(BM_LongestFrameWhileAReplyArrives)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t ToString(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Baseline: libcurl alone, a new handle (and connection) per GET, as the channel makes.
void BM_CurlGet(benchmark::State& state) {
  const std::string url = "http://" + Server().Address() + PathFor(state.range(0));
  std::string out;
  for (auto _ : state) {
    out.clear();
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, ToString);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
  }
  if (out.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the reply did not arrive whole");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurlGet)->Arg(300000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The WinINet layer alone, read in the channel's chunks: what the channel adds
// on top of it is its thread, the kit's UTF-16 conversion and the child's copy.
void BM_WinInetGet(benchmark::State& state) {
  std::vector<char> buffer(299990);
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    HINTERNET net = InternetOpenA("trelvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET con = InternetConnectA(net, Server().Address().c_str(), 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET req = HttpOpenRequestA(con, "GET", PathFor(state.range(0)), nullptr, nullptr, nullptr, 0, 1);
    DWORD n = 0;
    if (HttpSendRequestA(req, nullptr, 0, nullptr, 0))
      while (InternetReadFile(req, buffer.data(), static_cast<DWORD>(buffer.size()), &n) && n) total += n;
    InternetCloseHandle(req);
    InternetCloseHandle(con);
    InternetCloseHandle(net);
  }
  if (total != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the reply did not arrive whole");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WinInetGet)->Arg(300000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The whole process, as a user meets it: the host running examples/web-get.json
// against a 10 MB page, beside `curl -s -o /dev/null` of the same URL. The two
// run alternately; x_curl is the ratio of their medians (target 2), and
// x_curl_cpu the same for the processor time they took, which a loaded
// machine disturbs less.
void BM_HostGetAgainstCurl(benchmark::State& state) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path host = self.parent_path() / "kestrum";
  char tmpl[] = "/tmp/web-get-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::ifstream in(fs::path(KESTRUM_SOURCE_DIR) / "examples" / "web-get.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string project = text.str();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"127.0.0.1:8080", Server().Address()}, {"\"/get.html\"", "\"/10m\""},
           {"\"build/web-get-reply.html\"", "\"" + (dir / "reply.html").string() + "\""}}) {
    if (const auto at = project.find(from); at != std::string::npos) project.replace(at, from.size(), to);
  }
  std::ofstream(dir / "web-get.json") << project;
  const std::vector<std::string> run = {host.string(), "run", (dir / "web-get.json").string(), "--until", "done"};
  // The arguments of the example's GET make no difference to the reply.
  const std::vector<std::string> curl = {"curl", "-s", "-o", "/dev/null", "http://" + Server().Address() + "/10m"};
  std::vector<double> hosts, curls, hostCpu, curlCpu;
  for (auto _ : state) {
    double hc = 0, cc = 0;
    const double h = RunProgram(run, &hc);
    const double c = RunProgram(curl, &cc);
    std::error_code ec;
    if (h < 0 || c < 0 || fs::file_size(dir / "reply.html", ec) != 10000000) {
      state.SkipWithError(h < 0 ? "the host's run failed" : c < 0 ? "curl failed" : "the reply was not saved whole");
      break;
    }
    hosts.push_back(h);
    curls.push_back(c);
    hostCpu.push_back(hc);
    curlCpu.push_back(cc);
    state.SetIterationTime(h);
  }
  state.counters["host_ms"] = Median(hosts) * 1e3;
  state.counters["curl_ms"] = Median(curls) * 1e3;
  state.counters["x_curl"] = Median(curls) > 0 ? Median(hosts) / Median(curls) : 0;
  state.counters["x_curl_cpu"] = Median(curlCpu) > 0 ? Median(hostCpu) / Median(curlCpu) : 0;
  state.counters["target_x"] = 2;
  fs::remove_all(dir);
}
BENCHMARK(BM_HostGetAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Arguments of 100 characters each, as element texts behind an index child.
struct Arguments {
  Engine engine;
  WebTransferWide* web;
  std::u16string joined;  // the same text in one piece, for the baseline

  explicit Arguments(int count) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    web = static_cast<WebTransferWide*>(engine.Create("WebTransferWide"));
    auto* n = static_cast<Zel_FloatChannel*>(engine.Create(kFloatTypeName));
    n->SetFloat(static_cast<float>(count));
    auto* index = static_cast<Zel_FloatChannel*>(engine.Create(kFloatTypeName));
    auto* names = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName));
    auto* values = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName));
    names->BindIndex(index);
    values->BindIndex(index);
    std::vector<Zel_StringChannel::Value> ns, vs;
    for (int i = 0; i < count; ++i) {
      std::u16string name = u"name" + std::u16string(46, u'a' + i % 26);
      std::u16string value = u"v\u00e9 " + std::u16string(47, u'A' + i % 26);
      joined += name + value;
      ns.push_back({"", name, true});
      vs.push_back({"", value, true});
    }
    names->SetElements(ns);
    values->SetElements(vs);
    engine.Graph().Link(web, 2, n);
    engine.Graph().Link(web, 3, index);
    engine.Graph().Link(web, 4, names);
    engine.Graph().Link(web, 5, values);
  }
};

void BM_PostBody(benchmark::State& state) {
  Arguments a(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.web->GetPostString());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostBody)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Baseline: one URL encoding of the same text in one piece.
void BM_UrlEncodeOnce(benchmark::State& state) {
  Arguments a(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CkString s;
    s.put_Utf8(true);
    s.appendUtf16(a.joined.c_str());
    s.urlEncode("Utf-8");
    benchmark::DoNotOptimize(s.getUtf8());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UrlEncodeOnce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
