/*
 * Lets windows of different processes of one user find each other by title and pass WM_COPYDATA
 * messages through a private runtime folder. Opening a WindowHost listens on a Unix socket
 * "<stem>.sock" there, the stem being "<pid>-<n>", and then publishes its title in "<stem>.title".
 * Find scans the title files of live processes and returns an opaque HWND that the process-wide
 * Registry maps back to the stem. SendMessageA calls the handler directly when the window is local
 * and owned by the calling thread; otherwise it writes a Header plus payload to the socket and
 * waits for an eight-byte answer within kSendTimeoutMs. The receiver answers only from
 * WindowHost::Pump, which never blocks and has to be called regularly by the owning thread.
 */
#include "windows/window_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "files/open_regular.h"
#include "text/convert.h"
#include "upper_case.h"

namespace windows {
namespace {

using Clock = std::chrono::steady_clock;

// What travels: a header, then cbData bytes; the answer is one LRESULT.
constexpr std::uint32_t kMagic = 0x314D574B;  // "KWM1"
// Sent as raw memory over a local socket, so both ends share one layout; pad rounds the size to a
// multiple of eight. Pump checks magic, message and cbData before it trusts the length.
struct Header {
  std::uint32_t magic;
  std::uint32_t message;
  std::uint64_t wParam;
  std::uint64_t dwData;
  std::uint32_t cbData;
  std::uint32_t pad;
};
static_assert(sizeof(Header) == 32, "wire header");

// ReadSmallFile gives up once a title file passes this size, so a huge file in the folder is never
// read whole.
constexpr std::size_t kMaxTitleBytes = 64 * 1024;
// Pump drops a connection this old even if its message is incomplete, so a stalled sender cannot
// hold a slot for ever.
constexpr auto kStaleConnection = std::chrono::seconds(10);

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A folder that only this user reaches: created 0700, refused when it is a
// link or another user's, tightened when it is ours but open to others.
bool PrivateFolder(const std::string& path, std::string* error) {
  // EEXIST is accepted here; the lstat below then decides whether what exists is usable.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno(("cannot create " + path).c_str());
    return false;
  }
  struct stat st {};
  // lstat, not stat: a symbolic link is seen as a link and fails the folder test below instead of
  // being followed.
  if (lstat(path.c_str(), &st) != 0) {
    *error = Errno(("cannot read " + path).c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *error = path + " is not a folder of this user";
    return false;
  }
  // chmod runs only when group or other bits are set, so an already private folder is left
  // untouched.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    *error = Errno(("cannot restrict " + path).c_str());
    return false;
  }
  return true;
}

// Signal 0 only probes; EPERM means the process exists under another user and still counts as
// alive. Zero and negative numbers would address process groups, so they are rejected first.
bool ProcessAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// "<pid>-<n>" of an entry's file name, or -1.
long PidOf(const std::string& stem) {
  // Example: "1234-7" gives 1234; "abc" leaves end at the start and "12x" stops on 'x', both
  // giving -1. Callers also reject 0 and negative values.
  char* end = nullptr;
  const long pid = std::strtol(stem.c_str(), &end, 10);
  return (end != stem.c_str() && *end == '-') ? pid : -1;
}

// Deletes all three files a stem may own; unlink failures are ignored, so files already gone are
// fine.
void RemoveEntry(const std::string& folder, const std::string& stem) {
  unlink((folder + "/" + stem + ".title").c_str());
  unlink((folder + "/" + stem + ".sock").c_str());
  unlink((folder + "/" + stem + ".title.part").c_str());
}

// Appends to out and fails on an open or read error or once more than kMaxTitleBytes are held; end
// of file is success, so an empty file gives true with nothing added.
bool ReadSmallFile(const std::string& path, std::string* out) {
  // Another program may leave anything in the folder: a pipe must not hold us.
  const int fd = files::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out->append(buffer, static_cast<std::size_t>(n));
    if (out->size() > kMaxTitleBytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// sun_path must keep a terminating zero, so a path as long as the field is refused; the memset
// supplies that zero.
bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// SO_PEERCRED reports the peer's credentials; both the sender and Pump use this to talk only to
// processes of the same effective user.
bool SameUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

// Clamped at zero so poll returns at once after the deadline instead of taking a negative timeout
// as wait for ever; the cast truncates, so 2.7 ms left becomes 2.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True on any reported event, error and hang-up included, so the caller's next send or recv meets
// the error itself; an interrupted poll is retried with the time left.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, MillisecondsLeft(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Process-wide: the handles given out, and the windows of this process.
struct Registry {
  // Guards every field below except nextWindow, and also each State's owner.
  std::mutex mutex;
  // The two maps are kept inverse of each other and never shrink, so a stem keeps one HWND for the
  // life of the process.
  std::map<std::string, std::uintptr_t> handleOfStem;
  std::map<std::uintptr_t, std::string> stemOfHandle;
  std::map<std::string, WindowHost::State*> local;
  std::uintptr_t nextHandle = 1;
  // Atomic because Open takes it without holding the mutex.
  std::atomic<unsigned> nextWindow{1};
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // outlives every window, also at exit
  return *r;
}

HWND HandleFor(const std::string& stem) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.handleOfStem.find(stem);
  std::uintptr_t h;
  if (it != r.handleOfStem.end()) {
    h = it->second;
  } else {
    // The first handle is 0x10010, the next 0x10020: never zero and always a multiple of 16.
    h = 0x10000 + 16 * r.nextHandle++;
    r.handleOfStem.emplace(stem, h);
    r.stemOfHandle.emplace(h, stem);
  }
  return reinterpret_cast<HWND>(h);
}

bool StemFor(HWND window, std::string* stem) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.stemOfHandle.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == r.stemOfHandle.end()) return false;
  *stem = it->second;
  return true;
}

// Removes the entries whose process has ended.
void SweepStale(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  // Stale stems are gathered first and removed only after closedir, so the folder does not change
  // under readdir.
  std::vector<std::string> stale;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    // The stem runs up to the first dot: "12-3.title.part" gives stem "12-3" and suffix
    // ".title.part".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    const std::string suffix = name.substr(dot);
    if (suffix != ".title" && suffix != ".sock" && suffix != ".title.part") continue;
    const std::string stem = name.substr(0, dot);
    const long pid = PidOf(stem);
    // Names whose stem carries no pid are left alone.
    if (pid > 0 && !ProcessAlive(pid)) stale.push_back(stem);
  }
  closedir(dir);
  for (const std::string& stem : stale) RemoveEntry(folder, stem);
}

// Returns the newest live window whose title matches case-insensitively, or nullptr; stems of
// ended processes it meets are removed afterwards.
HWND Find(const std::u16string& title) {
  std::string error;
  const std::string folder = RegistryFolder(&error);
  if (folder.empty()) return nullptr;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  std::string best;
  struct timespec bestTime {};
  std::vector<std::string> stale;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    // Requires a non-empty stem; a ".title.part" file does not end in ".title", so a title still
    // being written is never read.
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".title") != 0) continue;
    const std::string stem = name.substr(0, name.size() - 6);
    const long pid = PidOf(stem);
    if (pid <= 0) continue;
    if (!ProcessAlive(pid)) {
      stale.push_back(stem);
      continue;
    }
    std::string bytes;
    const std::string path = folder + "/" + name;
    if (!ReadSmallFile(path, &bytes)) continue;
    // Titles are stored as UTF-8 and compared as UTF-16 with EqualIgnoringCase.
    if (!detail::EqualIgnoringCase(text::Utf8ToUtf16(bytes), title)) continue;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    // Several windows may bear the title: the one registered last wins, as
    // the newest window is the one on top.
    const bool newer = best.empty() || st.st_mtim.tv_sec > bestTime.tv_sec ||
                       (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec);
    // Equal times keep the first one read, and readdir order is not defined, so ties may pick
    // either window.
    if (newer) {
      best = stem;
      bestTime = st.st_mtim;
    }
  }
  closedir(dir);
  for (const std::string& stem : stale) RemoveEntry(folder, stem);
  return best.empty() ? nullptr : HandleFor(best);
}

// MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; a full buffer waits for room
// until the deadline, and a zero-byte send counts as failure.
bool WriteAll(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// recv returning 0 means the peer closed before size bytes came, which fails like an error.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline)) continue;
    return false;
  }
  return true;
}

// Sends to a window through its socket; 0 with the last error on failure.
LRESULT SendThroughSocket(const std::string& stem, UINT message, WPARAM wParam, const COPYDATASTRUCT& record) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  std::string error;
  const std::string folder = RegistryFolder(&error);
  sockaddr_un address{};
  if (folder.empty() || !FillAddress(folder + "/" + stem + ".sock", &address)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Non-blocking so that every step below is bounded by the one deadline.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Retries every 5 ms while connect still reports EAGAIN or EINPROGRESS, up to the deadline.
  if (r != 0 && (errno == EAGAIN || errno == EINPROGRESS)) {
    // A full backlog: wait for room, within the same limit.
    while (r != 0 && (errno == EAGAIN || errno == EINPROGRESS) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (r != 0 && (errno == EAGAIN || errno == EINPROGRESS)) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  if (r != 0) {
    // No socket file, or no listener behind it: the window is gone, so its entry is removed for
    // later finders.
    if (errno == ECONNREFUSED || errno == ENOENT) RemoveEntry(folder, stem);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!SameUser(fd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  Header h{kMagic, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(record.dwData),
           record.cbData, 0};
  LRESULT answer = 0;
  std::int64_t wire = 0;
  // Header, then payload, then the eight-byte answer; WriteAll returns at once for size 0, so
  // lpData is not touched when cbData is 0.
  if (!WriteAll(fd, &h, sizeof h, deadline) || !WriteAll(fd, record.lpData, record.cbData, deadline) ||
      !ReadAll(fd, &wire, sizeof wire, deadline)) {
    // A failure after the deadline reads as a timeout, any other as a vanished window.
    SetLastError(Clock::now() >= deadline ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  answer = static_cast<LRESULT>(wire);
  // Cleared so a handler's answer of 0 can be told from a failure.
  SetLastError(0);
  return answer;
}

}  // namespace

// Owned by its WindowHost; the registry's local map holds a raw pointer to it from the end of Open
// until the destructor.
struct WindowHost::State {
  std::u16string title;
  Handler handler;
  std::string folder;
  std::string stem;
  int listener = -1;
  HWND handle = nullptr;
  // Set by Open and by each Pump; SendMessageA calls the handler directly only from this thread.
  std::thread::id owner;  // guarded by the registry's mutex

  struct Connection {
    int fd;
    Clock::time_point since;
    std::vector<char> bytes;
    // Header size first; once the header passes its checks, header plus cbData.
    std::size_t wanted = sizeof(Header);
  };
  std::vector<Connection> connections;
};

// Uses XDG_RUNTIME_DIR when it is an absolute path, else a per-user folder under /tmp made
// private; the windows subfolder is made private either way. Returns an empty string with error
// set on failure; Find and every send call it again.
std::string RegistryFolder(std::string* error) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    base = "/tmp/kestrum-runtime-" + std::to_string(geteuid());
    if (!PrivateFolder(base, error)) return {};
  }
  const std::string folder = base + "/kestrum-windows";
  if (!PrivateFolder(folder, error)) return {};
  return folder;
}

WindowHost::WindowHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Steps run in this order: folder, sweep of stale entries, stem, listening socket, title file,
// registry entry. A null error is allowed. Once the host exists, any early return destroys it,
// which closes the listener and removes the stem's files.
std::unique_ptr<WindowHost> WindowHost::Open(const std::u16string& title, Handler handler, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  try {
    auto state = std::make_unique<State>();
    state->title = title;
    state->handler = std::move(handler);
    state->folder = RegistryFolder(error);
    if (state->folder.empty()) return nullptr;
    SweepStale(state->folder);
    Registry& r = TheRegistry();
    // The pid makes the stem unique across processes, the counter within this one.
    state->stem = std::to_string(getpid()) + "-" + std::to_string(r.nextWindow++);
    const std::string socketPath = state->folder + "/" + state->stem + ".sock";
    sockaddr_un address{};
    if (!FillAddress(socketPath, &address)) {
      *error = "the window folder's path is too long: " + state->folder;
      return nullptr;
    }
    // A socket file left by an ended process with the same pid would make bind fail.
    unlink(socketPath.c_str());
    state->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (state->listener < 0) {
      *error = Errno("socket");
      return nullptr;
    }
    std::unique_ptr<WindowHost> host(new WindowHost(std::move(state)));
    State& s = *host->state_;
    if (bind(s.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listener, 64) != 0) {
      *error = Errno(("cannot listen on " + socketPath).c_str());
      return nullptr;
    }
    // The title last, through a rename: a finder never sees a half-written one.
    const std::string titlePath = s.folder + "/" + s.stem + ".title";
    const std::string temp = titlePath + ".part";
    const std::string utf8 = text::Utf16ToUtf8(s.title);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A short write counts as failure, as does a failing close below.
    bool written = fd >= 0 && write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size());
    if (fd >= 0) written = (close(fd) == 0) && written;
    // rename replaces titlePath in one step; on failure the part file is removed.
    if (!written || rename(temp.c_str(), titlePath.c_str()) != 0) {
      *error = Errno(("cannot write " + titlePath).c_str());
      unlink(temp.c_str());
      return nullptr;
    }
    // HandleFor locks the registry's mutex itself, so it has to run before the lock below;
    // std::mutex is not recursive.
    s.handle = HandleFor(s.stem);
    std::lock_guard<std::mutex> lock(r.mutex);
    s.owner = std::this_thread::get_id();
    r.local[s.stem] = &s;
    return host;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return nullptr;
  }
}

// Leaves the registry first so SendMessageA stops finding this state; open connections are closed
// unanswered.
WindowHost::~WindowHost() {
  State& s = *state_;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.local.find(s.stem);
    // Erases only an entry that points at this state.
    if (it != r.local.end() && it->second == &s) r.local.erase(it);
  }
  for (const auto& c : s.connections) close(c.fd);
  if (s.listener >= 0) {
    close(s.listener);
    RemoveEntry(s.folder, s.stem);
  }
}

HWND WindowHost::Handle() const { return state_->handle; }
const std::u16string& WindowHost::Title() const { return state_->title; }

// Never blocks: accepts whoever waits, reads what has arrived, answers each complete WM_COPYDATA
// through the handler and closes that connection, while partial ones stay for the next call.
// Claims the window for the calling thread and returns how many messages it answered.
int WindowHost::Pump() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    s.owner = std::this_thread::get_id();
  }
  // Asked first: a failing accept costs far more than a poll, and most frames
  // have nobody at the door.
  pollfd door{s.listener, POLLIN, 0};
  const bool knocking = poll(&door, 1, 0) > 0 && (door.revents & POLLIN) != 0;
  // Accepts until accept fails, which it does with EAGAIN once the queue is empty; EINTR retries.
  for (; knocking;) {
    const int fd = accept4(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!SameUser(fd)) {
      close(fd);
      continue;
    }
    try {
      s.connections.push_back(State::Connection{fd, Clock::now(), {}, sizeof(Header)});
    } catch (const std::bad_alloc&) {
      close(fd);
    }
  }
  int handled = 0;
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < s.connections.size();) {
    State::Connection& c = s.connections[i];
    bool drop = now - c.since > kStaleConnection;
    bool done = false;
    while (!drop && !done) {
      try {
        const std::size_t have = c.bytes.size();
        if (have < c.wanted) {
          // Grown to wanted for recv, then cut back to what arrived: wanted 32, have 10 and 5
          // received leave 15 bytes.
          c.bytes.resize(c.wanted);
          const ssize_t n = recv(c.fd, c.bytes.data() + have, c.wanted - have, 0);
          c.bytes.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
          // End of stream or a real error drops the connection; would-block and EINTR keep it for
          // the next Pump.
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop = true;
          if (n <= 0) break;
          continue;
        }
      } catch (const std::bad_alloc&) {
        drop = true;
        break;
      }
      Header h{};
      std::memcpy(&h, c.bytes.data(), sizeof h);
      // Only WM_COPYDATA passes, and cbData is bounded by kMaxCopyDataBytes before any buffer
      // grows to it.
      if (h.magic != kMagic || h.message != WM_COPYDATA || h.cbData > kMaxCopyDataBytes) {
        drop = true;
        break;
      }
      // cbData 100 makes wanted 132 and reading goes on; on the next pass wanted is no longer the
      // header size, so control falls through to the handler. With cbData 0 it goes straight on.
      if (c.wanted == sizeof h && h.cbData > 0) {
        c.wanted = sizeof h + h.cbData;
        continue;
      }
      COPYDATASTRUCT record{static_cast<ULONG_PTR>(h.dwData), h.cbData,
                            h.cbData > 0 ? c.bytes.data() + sizeof h : nullptr};
      LRESULT answer = 0;
      try {
        // Without a handler the answer is 0, and an exception from the handler becomes 0 too.
        answer = s.handler ? s.handler(h.message, static_cast<WPARAM>(h.wParam), reinterpret_cast<LPARAM>(&record)) : 0;
      } catch (...) {
        answer = 0;
      }
      const std::int64_t wire = answer;
      // Eight bytes always fit an empty socket buffer: no wait here.
      (void)!send(c.fd, &wire, sizeof wire, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++handled;
      done = true;
    }
    if (drop || done) {
      close(c.fd);
      // i stays, as erase moves the next connection into slot i.
      s.connections.erase(s.connections.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return handled;
}

}  // namespace windows

// The class name is ignored; the title goes through AnsiToUtf16. A null title or an allocation
// failure gives nullptr.
HWND FindWindowA(const char*, const char* windowName) {
  if (windowName == nullptr) return nullptr;
  try {
    return windows::Find(text::AnsiToUtf16(windowName));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HWND FindWindowW(const char16_t*, const char16_t* windowName) {
  if (windowName == nullptr) return nullptr;
  try {
    return windows::Find(windowName);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A window of this process owned by the calling thread gets any message straight through its
// handler. Everything else, a local window owned by another thread included, goes through the
// socket, which carries only WM_COPYDATA and is answered when the owner pumps.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    std::string stem;
    if (!windows::StemFor(window, &stem)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    windows::WindowHost::Handler direct;
    {
      windows::Registry& r = windows::TheRegistry();
      std::lock_guard<std::mutex> lock(r.mutex);
      auto it = r.local.find(stem);
      // Copied under the lock and called after it is released, so a handler that calls back into
      // the registry does not deadlock.
      if (it != r.local.end() && it->second->owner == std::this_thread::get_id()) direct = it->second->handler;
    }
    if (direct) return direct(message, wParam, lParam);
    if (message != WM_COPYDATA || lParam == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const auto& record = *reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The same bound Pump enforces; a null lpData is allowed only with an empty payload.
    if (record.cbData > windows::kMaxCopyDataBytes || (record.cbData > 0 && record.lpData == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return windows::SendThroughSocket(stem, message, wParam, record);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
