/*
 * Tests a window registry that finds windows by title and delivers WM_COPYDATA records across
 * threads and processes. Each host opened through WindowHost::Open registers in a folder under
 * XDG_RUNTIME_DIR, which the fixture points at a fresh temporary folder for each test. A receiver
 * on another thread or process must call Pump to answer sends. A process-wide accept4 wrapper
 * counts failed accepts, so one test can show that idle pumping makes none.
 */
#include "windows/window_registry.h"

#include "pipe_watchdog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every accept the library makes passes through here on its way to the C
// library, so a test can tell how many of them failed.
static std::atomic<int> g_failedAccepts{0};
// Default visibility lets the library's calls bind to this definition; RTLD_NEXT finds the C
// library's own accept4, looked up once through the static.
extern "C" __attribute__((visibility("default"))) int accept4(int fd, sockaddr* address, socklen_t* length,
                                                            int flags) {
  using Accept = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto real = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept4"));
  const int r = real(fd, address, length, flags);
  if (r < 0) ++g_failedAccepts;
  return r;
}

namespace {

// Every test registers its windows in a runtime folder of its own.
class WindowRegistry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1); }
  kestrum::test::TempDir temp_;
  // temp_ is declared first, so its folder exists before runtime_ copies the path.
  fs::path runtime_ = temp_.path();
};

struct Received {
  UINT message = 0;
  ULONG_PTR dwData = 0;
  std::string bytes;
  std::vector<std::string> all;
  int count = 0;
};

windows::WindowHost::Handler Recorder(Received* into, LRESULT answer) {
  return [into, answer](UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    into->message = message;
    into->dwData = record->dwData;
    // The length comes from cbData, so embedded zero bytes and an empty payload arrive as sent.
    into->bytes.assign(static_cast<const char*>(record->lpData), record->cbData);
    into->all.push_back(into->bytes);
    ++into->count;
    return answer;
  };
}

LRESULT Send(HWND w, ULONG_PTR tag, const std::string& bytes) {
  // The const_cast is needed only because the record's data field is a non-const pointer; Send
  // returns whatever the receiver's handler returned.
  COPYDATASTRUCT record{tag, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  return SendMessageA(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
}

TEST_F(WindowRegistry, FindsByTitleWithoutRegardToCase) {
  std::string error;
  auto host = windows::WindowHost::Open(u"Caf\u00E9 Window", nullptr, &error);
  ASSERT_TRUE(host) << error;
  // Lookup folds case beyond ASCII for both the wide title and the single-byte one; a prefix such
  // as 'Caf' does not match, and a null title finds nothing.
  EXPECT_EQ(FindWindowW(nullptr, u"caf\u00C9 window"), host->Handle());
  EXPECT_EQ(FindWindowA(nullptr, "CAF\xC9 WINDOW"), host->Handle());  // Windows-1252 text
  EXPECT_EQ(FindWindowA(nullptr, "Caf"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, nullptr), nullptr);

  struct stat st {};
  ASSERT_EQ(stat((runtime_ / "kestrum-windows").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Destroying the host unregisters it: its title is no longer found and the folder is left empty.
  host.reset();
  EXPECT_EQ(FindWindowA(nullptr, "Caf\xE9 Window"), nullptr);
  EXPECT_TRUE(fs::is_empty(runtime_ / "kestrum-windows"));
}

TEST_F(WindowRegistry, SendsToWindowOfAnotherThread) {
  Received got;
  std::atomic<bool> stop{false};
  std::atomic<HWND> handle{nullptr};
  std::thread receiver([&] {
    auto host = windows::WindowHost::Open(u"Receiver", Recorder(&got, 42), nullptr);
    handle = host->Handle();
    while (!stop) {
      host->Pump();
      std::this_thread::sleep_for(1ms);
    }
  });
  while (!handle) std::this_thread::sleep_for(1ms);
  // The handle is published only after Open returns, so once it is set the title is registered.
  HWND w = FindWindowA(nullptr, "Receiver");
  ASSERT_EQ(w, handle.load());
  // Five bytes with a zero byte inside; the second send is empty, and both return the handler's
  // 42.
  const std::string payload("a\0b\xC3\xA9", 5);
  EXPECT_EQ(Send(w, 11, payload), 42);
  EXPECT_EQ(Send(w, 11, std::string()), 42);
  stop = true;
  receiver.join();
  EXPECT_EQ(got.all, (std::vector<std::string>{payload, ""}));
  EXPECT_EQ(got.message, WM_COPYDATA);
  EXPECT_EQ(got.dwData, 11u);
}

// A frame in which nobody sends makes no accept that fails; a send still
// gets through.
TEST_F(WindowRegistry, AnEmptyPumpMakesNoFailingCall) {
  Received got;
  std::atomic<bool> stop{false};
  std::atomic<int> emptyFailures{-1};
  std::atomic<HWND> handle{nullptr};
  std::thread receiver([&] {
    auto host = windows::WindowHost::Open(u"Quiet", Recorder(&got, 5), nullptr);
    const int before = g_failedAccepts;
    for (int i = 0; i < 1000; ++i) host->Pump();
    emptyFailures = g_failedAccepts - before;
    // The handle is published only after the thousand idle pumps are counted, so the main thread's
    // send cannot land among them.
    handle = host->Handle();
    while (!stop) {
      host->Pump();
      std::this_thread::sleep_for(1ms);
    }
  });
  while (!handle) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(emptyFailures, 0);
  EXPECT_EQ(Send(handle, 1, "knock"), 5);
  stop = true;
  receiver.join();
  EXPECT_EQ(got.all, std::vector<std::string>{"knock"});
}

TEST_F(WindowRegistry, WindowOfTheSendingThreadIsCalledDirectly) {
  Received got;
  auto host = windows::WindowHost::Open(u"Here", Recorder(&got, 7), nullptr);
  ASSERT_TRUE(host);
  // No pump runs here: a send to a window of the sending thread calls the handler directly and
  // returns 7 at once.
  EXPECT_EQ(Send(FindWindowA(nullptr, "Here"), 3, "xyz"), 7);
  EXPECT_EQ(got.count, 1);
  EXPECT_EQ(got.bytes, "xyz");
  EXPECT_EQ(got.dwData, 3u);
}

TEST_F(WindowRegistry, HungReceiverTimesOut) {
  std::unique_ptr<windows::WindowHost> host;
  // Opened on a thread that ends: nobody ever pumps it.
  std::thread([&] { host = windows::WindowHost::Open(u"Hung", nullptr, nullptr); }).join();
  ASSERT_TRUE(host);
  const auto start = std::chrono::steady_clock::now();
  // With nobody pumping, the send gives up and returns 0 with ERROR_TIMEOUT, after at least the
  // timeout less 100 ms of slack.
  EXPECT_EQ(Send(FindWindowA(nullptr, "Hung"), 11, "lost"), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(windows::kSendTimeoutMs - 100));
}

TEST_F(WindowRegistry, BadHandlesAndStaleEntries) {
  int x = 0;
  EXPECT_EQ(Send(reinterpret_cast<HWND>(&x), 11, "a"), 0);
  // A pointer that no host returned is refused with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // An entry left by a process that has ended is neither found nor kept.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Reaping the child leaves its pid naming a process that has ended; each entry is named by pid
  // and a number, with a .title file and a .sock file.
  waitpid(child, nullptr, 0);
  std::string error;
  const fs::path folder = windows::RegistryFolder(&error);
  const std::string stem = std::to_string(child) + "-1";
  std::ofstream(folder / (stem + ".title")) << "Gone";
  std::ofstream(folder / (stem + ".sock")) << "";
  // The lookup skips the dead entry and deletes both of its files.
  EXPECT_EQ(FindWindowA(nullptr, "Gone"), nullptr);
  EXPECT_FALSE(fs::exists(folder / (stem + ".title")));
  EXPECT_FALSE(fs::exists(folder / (stem + ".sock")));

  // A pipe in the folder, under the name of a live process, is passed over.
  const fs::path pipe = folder / (std::to_string(getpid()) + "-999.title");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer appears, so a lookup that read this title
  // would hang; the helper reports whether the lookup finished without that wait.
  EXPECT_TRUE(kestrum::test::FinishesWithoutWaitingOn(pipe, [] { EXPECT_EQ(FindWindowA(nullptr, "Pipe"), nullptr); }))
      << "a title was waited for";
}

TEST_F(WindowRegistry, SendsToAnotherProcess) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    Received got;
    auto host = windows::WindowHost::Open(u"Other Process", Recorder(&got, 5), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The child pumps until one message arrives or a minute passes, then reports the tag and bytes
    // through the pipe; _exit skips the exit handlers the test process set up.
    while (host && got.count == 0 && std::chrono::steady_clock::now() < deadline) {
      host->Pump();
      std::this_thread::sleep_for(1ms);
    }
    const std::string report = std::to_string(got.dwData) + ":" + got.bytes;
    (void)!write(pipeFds[1], report.data(), report.size());
    _exit(0);
  }
  // Closing the write end here lets read see end of file once the child exits.
  close(pipeFds[1]);
  HWND w = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The child registers on its own schedule, so the title is polled, written in a different case
  // from the child's.
  while (!(w = FindWindowA(nullptr, "other process")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Send(w, 11, "\xC3\xA9t\xC3\xA9"), 5);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(report, "11:\xC3\xA9t\xC3\xA9");
}

}  // namespace
