#include "files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace files {
namespace {

std::filesystem::path FolderOf(const ReplaceTarget& target) {
  return target.path.has_parent_path() ? target.path.parent_path() : ".";
}

// "<pid>-<8 hex digits>.tmp", its process id as long as a pid_t can print.
constexpr std::size_t kLongestTail = 10 + 1 + 8 + 4;

// ".<name>.<pid>-<8 hex digits>.tmp": hidden beside the target, and telling
// which process wrote it. A name too long to take the rest is cut, at a
// character's start, and marked with a hash of the whole name
// (".<cut>~<8 hex digits>."), so that the temporary name always fits.
std::string TempPrefix(const ReplaceTarget& target) {
  const std::string name = target.path.filename().string();
  const long most = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
  if (1 + name.size() + 1 + kLongestTail <= nameMax) return "." + name + ".";
  constexpr std::size_t kMark = 1 + 8;
  std::size_t keep = nameMax > 2 + kMark + kLongestTail ? nameMax - (2 + kMark + kLongestTail) : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char mark[kMark + 1];
  std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
  return "." + name.substr(0, keep) + mark + ".";
}

// The temporary file's path for this process and a random number.
std::string TempPath(const ReplaceTarget& target, unsigned random) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "%ld-%08x.tmp", static_cast<long>(::getpid()), random);
  return (FolderOf(target) / (TempPrefix(target) + tail)).string();
}

// The writer's process id when name is a temporary file of this target, else 0.
long WriterOf(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || middle.size() - dash - 1 != 8 ||
      middle.find_first_not_of("0123456789") != dash ||
      middle.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
    return 0;
  errno = 0;
  const long pid = std::strtol(middle.c_str(), nullptr, 10);
  return errno == 0 && pid > 0 ? pid : 0;
}

// Removes the temporary files of this target whose writers no longer run.
void RemoveLeftovers(const std::filesystem::path& dir, const ReplaceTarget& target) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = TempPrefix(target);
  while (const dirent* e = ::readdir(d)) {
    const long pid = WriterOf(e->d_name, prefix);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// The temporary file being written, for a signal handler to remove: its name
// is read only while the state says it is whole.
enum : int { kFree, kWriting, kSet };
char g_pending[PATH_MAX];
std::atomic<int> g_state{kFree};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Names a replacement's temporary file while it lives. One at a time: the
// file of another replacement going on meanwhile is left to RemoveLeftovers.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { Clear(); }
  void Set(const std::string& temp) {
    Clear();
    int expected = kFree;
    if (temp.size() >= sizeof g_pending || !g_state.compare_exchange_strong(expected, kWriting)) return;
    std::memcpy(g_pending, temp.c_str(), temp.size() + 1);
    g_state.store(kSet);
    mine_ = true;
  }
  void Clear() {
    if (mine_) g_state.store(kFree);
    mine_ = false;
  }

 private:
  bool mine_ = false;
};

}  // namespace

void RemoveReplacementInProgress() {
  if (g_state.load() == kSet) ::unlink(g_pending);
}

bool FindReplaceTarget(const std::filesystem::path& file, const char* kind, ReplaceTarget* target, std::string* why) {
  // A link the path walk below cannot follow (/proc/self/fd/1 -> "pipe:[7]").
  struct stat followed {};
  if (::stat(file.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode) && !S_ISDIR(followed.st_mode))
    return *why = "is not a regular file", false;
  std::filesystem::path at = file;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return *why = std::strerror(errno), false;
      target->path = at;
      target->exists = false;
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops == 40) return *why = "too many levels of symbolic links", false;
      std::error_code ec;
      const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
      if (ec) return *why = ec.message(), false;
      at = to.is_absolute() ? to : at.parent_path() / to;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return *why = std::string("is a folder, not a ") + kind, false;
    if (!S_ISREG(st.st_mode)) return *why = "is not a regular file", false;
    target->path = at;
    target->exists = true;
    target->existing = st;
    return true;
  }
}

bool CanCreateTempFile(const ReplaceTarget& target, std::string* why) {
  // The longest name a save may make, where the save would make it.
  if (TempPath(target, 0xffffffffu).size() >= PATH_MAX)
    return *why = std::string("cannot create a temporary file: ") + std::strerror(ENAMETOOLONG), false;
  return true;
}

bool ReplaceFile(const ReplaceTarget& target, const std::function<bool(int fd)>& write, std::string* why) {
  RemoveLeftovers(FolderOf(target), target);
  std::random_device random;
  std::string temp;
  Pending pending;  // until the file is renamed or removed
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempPath(target, static_cast<unsigned>(random()));
    pending.Set(temp);  // before it exists: a signal may come as soon as it does
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int e = errno;
    pending.Clear();  // not ours
    if ((errno = e) != EEXIST) break;
  }
  if (fd < 0) return *why = std::string("cannot create a temporary file: ") + std::strerror(errno), false;
  bool written = true;
  if (target.exists) {
    written = ::fchmod(fd, target.existing.st_mode & 07777) == 0;
    // Handing the file back to its owner needs the right to; the mode is kept either way.
    if (written && ::fchown(fd, target.existing.st_uid, target.existing.st_gid) != 0) errno = 0;
  }
  written = written && write(fd) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return *why = std::string("write failed: ") + std::strerror(savedErrno), false;
  }
  if (::rename(temp.c_str(), target.path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return *why = std::string("cannot replace the file: ") + std::strerror(e), false;
  }
  return true;
}

}  // namespace files
