/*
 * Drives the WinInet-style HTTP client against a real loopback server. The tests check what goes
 * on the wire, how replies and failures come back, and how handles and timeouts behave. Fetch runs
 * the usual chain of calls: open, set options, connect, open the request, send, query the length,
 * then read in a loop. It records the stage where it stopped and the last error. The fixture
 * clears injected faults after each test and then requires that no handle is left open, so every
 * test closes what it opens. The Faults tables make chosen calls fail or cap read sizes; when
 * tables nest, the innermost one is in force.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/wininet.h"
#include "http/wininet_testing.h"
#include "loopback_server.h"
#include "server_name.h"

using http::test::LoopbackServer;
using Call = http::testing::Call;

namespace {

// Clears the proxy variables before any test, so that no proxy named in the environment plays a
// part in these tests.
struct NoProxy : ::testing::Environment {
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  }
};
// Registering during static initialization puts the environment in place before the tests run;
// gtest takes ownership of the new object.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxy);

// One request as the web transfer makes it, stage by stage.
struct Fetch {
  explicit Fetch(std::string s, std::string v = "GET", std::string o = "/")
      : server(std::move(s)), verb(std::move(v)), object(std::move(o)) {}
  std::string server;
  std::string verb;
  std::string object;
  std::string headers;
  std::string body;
  // The same value is set as the receive, send and connect timeout. Each of these measures
  // inactivity, as the timeout test shows.
  DWORD timeoutMs = 22000;
  // This is the number of bytes asked of each InternetReadFile call. A 100000-byte reply read with
  // 30000 comes back as 30000, 30000, 30000 and 10000.
  DWORD chunk = 299990;
  // Passed to both InternetConnectA and HttpOpenRequestA.
  DWORD flags = INTERNET_FLAG_RELOAD;

  // What happened.
  std::string failedAt;  // "" when every call succeeded
  DWORD error = 0;
  std::string reply;
  // The byte count of each successful, non-empty read, in order.
  std::vector<DWORD> reads;
  bool readFailed = false;
  // The reply's Content-Length as HttpQueryInfoA gave it, or its error.
  DWORD contentLength = 0;
  DWORD lengthError = 0;

  // Run stops at the first failing stage through Fail. A missing Content-Length only sets
  // lengthError, and the reads go on. The read loop ends on a zero-byte read, which marks the end
  // of the reply, or on a failed read. A failed read keeps what already arrived in reply and sets
  // readFailed and error.
  Fetch& Run() {
    HINTERNET net = InternetOpenA("trelvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET con = nullptr, req = nullptr;
    if (!net) return Fail("open");
    // All three timeouts are set on the session handle, before any connection handle exists.
    for (DWORD option : {INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_CONNECT_TIMEOUT})
      if (!InternetSetOptionA(net, option, &timeoutMs, sizeof timeoutMs)) return Fail("option", net);
    // Port 80 is passed, but server names such as Address() carry their own port, and the loopback
    // tests expect that port to be the one reached.
    con = InternetConnectA(net, server.c_str(), 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, flags, 1);
    if (!con) return Fail("connect", net);
    req = HttpOpenRequestA(con, verb.c_str(), object.c_str(), nullptr, nullptr, nullptr, flags, 1);
    if (!req) return Fail("request", net, con);
    // The body pointer is given only for POST. The other fetches here leave body empty, so the
    // length passed is 0.
    if (!HttpSendRequestA(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                          verb == "POST" ? body.data() : nullptr, static_cast<DWORD>(body.size())))
      return Fail("send", net, con, req);
    // With HTTP_QUERY_FLAG_NUMBER the header comes back as a DWORD written into contentLength,
    // which is why size is that field's size.
    DWORD size = sizeof contentLength;
    if (!HttpQueryInfoA(req, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &contentLength, &size, nullptr))
      lengthError = GetLastError();
    std::vector<char> buffer(chunk);
    DWORD got = 0;
    for (;;) {
      // buffer holds exactly chunk bytes, so each read asks for at most that many.
      if (!InternetReadFile(req, buffer.data(), chunk, &got)) {
        readFailed = true;
        error = GetLastError();
        break;
      }
      if (got == 0) break;
      reads.push_back(got);
      reply.append(buffer.data(), got);
    }
    Close(net, con, req);
    return *this;
  }

  // The error is taken before Close, whose calls could otherwise change the thread's last error.
  Fetch& Fail(const char* stage, HINTERNET net = nullptr, HINTERNET con = nullptr, HINTERNET req = nullptr) {
    failedAt = stage;
    error = GetLastError();
    Close(net, con, req);
    return *this;
  }
  static void Close(HINTERNET net, HINTERNET con, HINTERNET req) {
    // Closes the request, then the connection, then the session, skipping null handles; each close
    // must succeed.
    for (HINTERNET h : {req, con, net}) {
      if (h) {
        EXPECT_TRUE(InternetCloseHandle(h));
      }
    }
  }
};

// Builds deterministic test data: byte i is 'a' plus (7i + i/251) mod 26. So byte 0 is 'a', byte 1
// is 'h' and byte 251 is 'q'. The i/251 term shifts the 26-byte cycle every 251 bytes, so the data
// does not simply repeat every 26 bytes.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class WinInet : public ::testing::Test {
 protected:
  void TearDown() override {
    // Faults are cleared first; then the module must report no open handles, so any test that
    // leaks a handle fails here.
    faults.Reset();
    EXPECT_EQ(http::testing::OpenHandles(), 0u);
  }
  // Constructing this table makes it the active hook for the test, as the SetHook check in the
  // injection test shows.
  http::testing::Faults faults;
};

}  // namespace

TEST_F(WinInet, GetSendsTheRequestAsGivenAndStreamsTheReplyInCallerSizedReads) {
  LoopbackServer server;
  std::string page = Bytes(100000);
  server.Serve("/api", page);
  Fetch f{server.Address()};
  // The query string, with its & and +, must reach the server untouched.
  f.object = "/api?a=1&b=x+y";
  f.chunk = 30000;
  f.Run();
  ASSERT_EQ(f.failedAt, "");
  EXPECT_FALSE(f.readFailed);
  EXPECT_EQ(f.reply, page);
  EXPECT_EQ(f.reads, (std::vector<DWORD>{30000, 30000, 30000, 10000}));

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api?a=1&b=x+y");
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  // The agent string given to InternetOpenA becomes the User-Agent, and Host carries the port as
  // well as the address.
  EXPECT_EQ(seen[0].Header("User-Agent"), "trelvo");
  EXPECT_EQ(seen[0].Header("Host"), server.Address());
  // Nothing of curl's own that the caller did not ask for.
  EXPECT_FALSE(seen[0].Has("Accept"));
  EXPECT_FALSE(seen[0].Has("Content-Type"));
}

TEST_F(WinInet, PostSendsBodyAndHeaderBlockAsGiven) {
  LoopbackServer server;
  server.Serve("/form", "ok");
  Fetch f{server.Address(), "POST", "/form"};
  // The header block has no trailing CRLF, yet each of its lines is expected to arrive as a header
  // of its own.
  f.headers = "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nX-Extra: 1";
  f.body = "a=1&b=x+y";
  f.Run();
  ASSERT_EQ(f.failedAt, "");
  EXPECT_EQ(f.reply, "ok");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/form");
  EXPECT_EQ(seen[0].body, "a=1&b=x+y");
  // The client adds Content-Length itself: "a=1&b=x+y" is 9 bytes.
  EXPECT_EQ(seen[0].Header("Content-Length"), "9");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(seen[0].Header("X-Extra"), "1");
  // No Expect header goes out with the body.
  EXPECT_FALSE(seen[0].Has("Expect"));

  // A block without a Content-Type line sends none; an empty body still has its length.
  Fetch bare{server.Address(), "POST", "/form"};
  bare.Run();
  ASSERT_EQ(bare.failedAt, "");
  seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].Has("Content-Type"));
  EXPECT_EQ(seen[1].Header("Content-Length"), "0");
}

TEST_F(WinInet, ObjectNameBytesARequestLineCannotCarryAreEscapedOthersKept) {
  LoopbackServer server;
  Fetch f{server.Address()};
  // The space, the two high bytes and '#' must be percent-escaped, while '/', '?', '=' and the
  // existing %2D pass through unchanged.
  f.object = "/p q/\xC3\xA9#x?a=%2D";
  f.Run();
  ASSERT_EQ(f.failedAt, "");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/p%20q/%C3%A9%23x?a=%2D");
}

TEST_F(WinInet, ServerNameIsAHostOrAddressWithAnOptionalPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* urlHost;
    unsigned port;
  } cases[] = {
      {"example.org", true, "example.org", 0},
      {"my-host_1.example", true, "my-host_1.example", 0},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:8080", true, "[::1]", 8080},
      {"::1", true, "[::1]", 0},
      {"", false, "", 0},
      {"http://example.org", false, "", 0},
      {"example.org/path", false, "", 0},
      {"user@example.org", false, "", 0},
      {"example.org ", false, "", 0},
      {"exa mple.org", false, "", 0},
      {"example.org\r\nX: y", false, "", 0},
      {"example.org:", false, "", 0},
      {"example.org:0", false, "", 0},
      {"example.org:65536", false, "", 0},
      {"example.org:80x", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
      {".example.org", false, "", 0},
      {"example..org", false, "", 0},
  };
  HINTERNET net = InternetOpenA("trelvo", 0, nullptr, nullptr, 0);
  ASSERT_NE(net, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    http::ServerName name;
    // ParseServerName and InternetConnectA must agree in every case. A bare IPv6 address gains
    // brackets in urlHost, and port 0 means none was given. Ports of 0 or above 65535, stray
    // spaces, paths, schemes, user parts, empty labels and CR LF are refused.
    ASSERT_EQ(http::ParseServerName(c.text, &name), c.ok);
    HINTERNET con = InternetConnectA(net, c.text, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    EXPECT_EQ(con != nullptr, c.ok);
    if (!c.ok) {
      // Each refused name fails the connect with ERROR_INTERNET_INVALID_URL.
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
      continue;
    }
    EXPECT_EQ(name.urlHost, c.urlHost);
    EXPECT_EQ(name.port, c.port);
    EXPECT_TRUE(InternetCloseHandle(con));
  }
  // A null server name is refused too.
  EXPECT_EQ(InternetConnectA(net, nullptr, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1), nullptr);
  EXPECT_TRUE(InternetCloseHandle(net));
}

TEST_F(WinInet, RepliesAreDeliveredWhateverTheirStatusAndContent) {
  LoopbackServer server;
  server.On("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  server.Serve("/zero", std::string("ab\0cd", 5));
  server.Serve("/empty", "");
  server.On("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  server.Serve("/new", "moved here");

  struct Case {
    const char* object;
    std::string reply;
    DWORD flags;
  } cases[] = {
      {"/missing", "no such page", 0},
      {"/zero", std::string("ab\0cd", 5), 0},
      {"/empty", "", 0},
      {"/old", "moved here", 0},
  };
  // Each reply counts as a successful fetch, whatever its status or content. A 404 still delivers
  // its body, embedded NULs and an empty body survive, and the redirect is followed to /new by
  // default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    Fetch f{server.Address()};
    f.object = c.object;
    f.Run();
    ASSERT_EQ(f.failedAt, "");
    EXPECT_FALSE(f.readFailed);
    EXPECT_EQ(f.reply, c.reply);
  }
  // A redirect is not followed when the request says so.
  Fetch f{server.Address()};
  f.object = "/old";
  // With INTERNET_FLAG_NO_AUTO_REDIRECT on both the connect and the request, the reply is the
  // redirect's own, not the target page.
  f.flags = INTERNET_FLAG_NO_AUTO_REDIRECT;
  f.Run();
  ASSERT_EQ(f.failedAt, "");
  EXPECT_NE(f.reply, "moved here");
}

TEST_F(WinInet, TheReplysLengthIsKnownOnceItHasBegunWhenTheServerGivesIt) {
  LoopbackServer server;
  server.Serve("/sized", Bytes(123456));
  server.On("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      sink.done();
      return true;
    });
  });
  Fetch sized(server.Address(), "GET", "/sized");
  sized.Run();
  // The length is known right after the send: 123456 for the sized page. The chunked reply carries
  // no Content-Length and yields ERROR_HTTP_HEADER_NOT_FOUND, though its body still reads.
  EXPECT_EQ(sized.lengthError, 0u);
  EXPECT_EQ(sized.contentLength, 123456u);
  Fetch chunked(server.Address(), "GET", "/chunked");
  chunked.Run();
  EXPECT_EQ(chunked.lengthError, ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(chunked.reply, "abc");

  // Nothing to tell before the request is sent, nor for another question.
  HINTERNET net = InternetOpenA("trelvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET con = InternetConnectA(net, server.Address().c_str(), 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
  HINTERNET req = HttpOpenRequestA(con, "GET", "/sized", nullptr, nullptr, nullptr, 0, 1);
  DWORD value = 0, size = sizeof value;
  // Asked before HttpSendRequestA, the query fails with ERROR_INTERNET_INCORRECT_HANDLE_STATE.
  // Without HTTP_QUERY_FLAG_NUMBER, the same four-byte buffer is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(HttpQueryInfoA(req, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  EXPECT_FALSE(HttpQueryInfoA(req, HTTP_QUERY_CONTENT_LENGTH, &value, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Fetch::Close(net, con, req);
}

TEST_F(WinInet, AServerThatIsNotThereFailsTheSend) {
  int port;
  {
    // The server is destroyed at the end of this block, so nothing listens on the port it held.
    LoopbackServer gone;
    port = gone.Port();
  }
  Fetch f{"127.0.0.1:" + std::to_string(port)};
  f.Run();
  // The refusal is reported only at the send stage; the connect stage still succeeds.
  EXPECT_EQ(f.failedAt, "send");
  EXPECT_EQ(f.error, ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(WinInet, TimeOutsLimitInactivityNotTheWholeTransfer) {
  LoopbackServer server;
  // Three and a half seconds in all, never more than a quarter second silent.
  server.On("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t sent, httplib::DataSink& sink) {
      if (sent >= 14) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      sink.write("x", 1);
      return true;
    });
  });
  server.On("/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    res.set_content("late", "text/plain");
  });
  Fetch slow{server.Address()};
  slow.object = "/trickle";
  // With a 2000 ms limit, the 3.5 s trickle outlasts the timeout as a whole, but no single 250 ms
  // gap comes near it.
  slow.timeoutMs = 2000;
  slow.Run();
  ASSERT_EQ(slow.failedAt, "");
  EXPECT_EQ(slow.reply, std::string(14, 'x'));

  Fetch stalled{server.Address()};
  stalled.object = "/silent";
  stalled.timeoutMs = 2000;
  stalled.Run();
  // A reply held back 5 s means more than 2 s of silence, so the fetch fails with
  // ERROR_INTERNET_TIMEOUT. Waiting for the reply's start counts as part of the send stage.
  EXPECT_EQ(stalled.failedAt, "send");
  EXPECT_EQ(stalled.error, ERROR_INTERNET_TIMEOUT);
}

TEST_F(WinInet, AReplyCutOffPartWayDeliversWhatArrivedThenFails) {
  LoopbackServer server;
  server.On("/cut", [](const httplib::Request&, httplib::Response& res) {
    // The declared length is 1000, but only the first 500 bytes are written before the provider
    // returns false.
    res.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= 500) return false;  // drops the connection
      std::string half(500, 'h');
      sink.write(half.data(), half.size());
      return true;
    });
  });
  Fetch f{server.Address()};
  f.object = "/cut";
  f.Run();
  // The send and header stages succeed; only the read loop meets the cut, after it has delivered
  // the 500 bytes that arrived.
  ASSERT_EQ(f.failedAt, "");
  EXPECT_TRUE(f.readFailed);
  EXPECT_EQ(f.reply, std::string(500, 'h'));
  EXPECT_NE(f.error, ERROR_SUCCESS);
}

TEST_F(WinInet, InjectedFailuresFailTheirCall) {
  LoopbackServer server;
  server.Serve("/", "hello");
  struct Case {
    Call call;
    const char* stage;
  } cases[] = {
      {Call::Open, "open"},
      {Call::SetOption, "option"},
      {Call::Connect, "connect"},
      {Call::OpenRequest, "request"},
      {Call::SendRequest, "send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    faults.Reset();
    // Each injected failure makes its call fail with 12345 as the last error and counts exactly
    // one call; the fetch stops at the matching stage. The reset at the top of the loop keeps one
    // case's fault out of the next.
    faults.FailCall(c.call, 12345);
    Fetch f{server.Address()};
    f.Run();
    EXPECT_EQ(f.failedAt, c.stage);
    EXPECT_EQ(f.error, 12345u);
    EXPECT_EQ(faults.Calls(c.call), 1u);
  }
  faults.FailCall(Call::AttemptConnect, 12345);
  // InternetAttemptConnect returns its error code directly rather than through GetLastError.
  EXPECT_EQ(InternetAttemptConnect(0), 12345u);
  faults.Reset();
  EXPECT_EQ(InternetAttemptConnect(0), ERROR_SUCCESS);

  // A table acts only while it lives; the one it stood in front of comes back.
  faults.Reset();
  faults.FailCall(Call::AttemptConnect, 111);
  {
    // A newly constructed table stands in front of faults and starts empty, so the 111 fault does
    // not act until the inner table is gone.
    http::testing::Faults inner;
    EXPECT_EQ(InternetAttemptConnect(0), ERROR_SUCCESS);
    inner.FailCall(Call::AttemptConnect, 222);
    EXPECT_EQ(InternetAttemptConnect(0), 222u);
  }
  EXPECT_EQ(InternetAttemptConnect(0), 111u);
  // Only the final call, made after the inner table is destroyed, goes through faults, so its
  // count is 1.
  EXPECT_EQ(faults.Calls(Call::AttemptConnect), 1u) << "calls through the inner table are its own";
  // SetHook installs the given hook and returns the one that was in force; with no hook, calls run
  // without faults. Putting mine back restores the fixture's table as the active hook.
  http::testing::Hook* mine = http::testing::SetHook(nullptr);
  EXPECT_EQ(mine, &faults);
  EXPECT_EQ(InternetAttemptConnect(0), ERROR_SUCCESS) << "no hook, no fault";
  http::testing::SetHook(mine);
}

TEST_F(WinInet, InjectedShortAndFailingReads) {
  LoopbackServer server;
  std::string page = Bytes(20000);
  server.Serve("/", page);
  HINTERNET net = InternetOpenA("trelvo", 0, nullptr, nullptr, 0);
  HINTERNET con = InternetConnectA(net, server.Address().c_str(), 80, nullptr, nullptr, 3, 0, 1);
  HINTERNET req = HttpOpenRequestA(con, "GET", "/", nullptr, nullptr, nullptr, 0, 1);
  ASSERT_TRUE(HttpSendRequestA(req, nullptr, 0, nullptr, 0));
  // Each read is capped at 3000 bytes, and reads fail with 4242 once 7000 bytes have been
  // delivered. A 10000-byte buffer therefore gets 3000, 3000, then the 1000 left below the limit,
  // then the failure.
  faults.LimitReads(3000);
  faults.FailReadsAfter(7000, 4242);
  std::vector<char> buffer(10000);
  std::vector<DWORD> reads;
  std::string got;
  DWORD n = 0;
  while (InternetReadFile(req, buffer.data(), 10000, &n) && n) {
    reads.push_back(n);
    got.append(buffer.data(), n);
  }
  EXPECT_EQ(GetLastError(), 4242u);
  EXPECT_EQ(reads, (std::vector<DWORD>{3000, 3000, 1000}));
  EXPECT_EQ(got, page.substr(0, 7000));
  faults.Reset();
  Fetch::Close(net, con, req);
}

TEST_F(WinInet, HandlesOwnWhatTheyNeedAndCloseOnce) {
  LoopbackServer server;
  server.Serve("/", "still here");
  HINTERNET net = InternetOpenA("trelvo", 0, nullptr, nullptr, 0);
  HINTERNET con = InternetConnectA(net, server.Address().c_str(), 80, nullptr, nullptr, 3, 0, 1);
  HINTERNET req = HttpOpenRequestA(con, "GET", "/", nullptr, nullptr, nullptr, 0, 1);
  ASSERT_NE(req, nullptr);
  // Closing the connection while its request is still open succeeds. A second close of the same
  // handle, or any further use of it, fails with ERROR_INVALID_HANDLE.
  EXPECT_TRUE(InternetCloseHandle(con));
  EXPECT_FALSE(InternetCloseHandle(con));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HttpOpenRequestA(con, "GET", "/", nullptr, nullptr, nullptr, 0, 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Wrong kinds and bad options are refused.
  DWORD v = 1000;
  // Reading from a session handle is refused as the wrong kind of handle. A two-byte value for a
  // DWORD timeout and the unknown option 99 are each refused with their own code.
  EXPECT_FALSE(InternetReadFile(net, &v, 4, &v));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(InternetSetOptionA(net, INTERNET_OPTION_SEND_TIMEOUT, &v, 2));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
  EXPECT_FALSE(InternetSetOptionA(net, 99, &v, 4));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);

  EXPECT_TRUE(InternetCloseHandle(net));
  // The request outlives the handles above it, but their closing cancels it.
  EXPECT_FALSE(HttpSendRequestA(req, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  // The request handle must still be closed by its owner.
  EXPECT_TRUE(InternetCloseHandle(req));
}

TEST_F(WinInet, ClosingTheSessionFromAnotherThreadCancelsAWaitingRead) {
  LoopbackServer server;
  server.On("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The server sends "first" at once, then one dot every 200 ms up to 1005 bytes, about 200 s in
    // all. The single read is expected to be still waiting when the session closes at 300 ms.
    res.set_chunked_content_provider("text/plain", [](std::size_t sent, httplib::DataSink& sink) {
      if (sent == 0) {
        sink.write("first", 5);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sent < 5 + 1000 ? (sink.write(".", 1), true) : (sink.done(), true);
    });
  });
  HINTERNET net = InternetOpenA("trelvo", 0, nullptr, nullptr, 0);
  HINTERNET con = InternetConnectA(net, server.Address().c_str(), 80, nullptr, nullptr, 3, 0, 1);
  HINTERNET req = HttpOpenRequestA(con, "GET", "/slow", nullptr, nullptr, nullptr, 0, 1);
  ASSERT_TRUE(HttpSendRequestA(req, nullptr, 0, nullptr, 0));
  // Another thread closes only the session. The waiting read must return
  // ERROR_INTERNET_OPERATION_CANCELLED long before the stream would end, hence the 20 s bound.
  std::thread closer([net] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    InternetCloseHandle(net);
  });
  auto start = std::chrono::steady_clock::now();
  std::vector<char> buffer(100000);
  DWORD n = 0;
  BOOL ok = InternetReadFile(req, buffer.data(), 100000, &n);
  auto waited = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_LT(waited, std::chrono::seconds(20));
  // The session is gone, but the request and connection handles stay open until they are closed
  // here, which the teardown check requires.
  EXPECT_TRUE(InternetCloseHandle(req));
  EXPECT_TRUE(InternetCloseHandle(con));
}
