/*
 * Opens a named path without blocking, then checks through fstat on the descriptor, not the name,
 * that what was opened is a regular file, and only then turns blocking mode back on. ReadWholeFile
 * builds on this: it sizes the buffer from the same fstat, reads until that size or end of file,
 * and reports failures as errno values, which Reason turns into text.
 */
#include "files/open_regular.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace files {

int OpenRegularFile(const char* path, int flags, mode_t mode) {
  // A null or empty path fails as ENOENT, before any open.
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  int code = 0;
  // Checking the descriptor means the file judged is the one actually opened.
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (S_ISDIR(st.st_mode))
    code = EISDIR;
  else if (!S_ISREG(st.st_mode))
    code = EINVAL;
  else if (const int now = ::fcntl(fd, F_GETFL); now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
    code = errno;
  if (code != 0) {
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

int OpenRegularFile(const char* path) { return OpenRegularFile(path, O_RDONLY); }

int ReadWholeFile(const char* path, std::string* bytes) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return errno;
  struct stat st {};
  int code = 0;
  if (::fstat(fd, &st) != 0) {
    code = errno;
  } else if (static_cast<std::uint64_t>(st.st_size) >= kMaxWholeFileBytes) {
    code = EFBIG;
  } else {
    try {
      bytes->resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      code = ENOMEM;
    }
  }
  std::size_t got = 0;
  while (code == 0 && got < bytes->size()) {
    // Each read asks for at most 1 GiB.
    const ssize_t n = ::read(fd, bytes->data() + got, std::min<std::size_t>(bytes->size() - got, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = errno;
    // An early end of file stops the loop, and the shorter count is kept.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // On any error the buffer is left empty.
  bytes->resize(code == 0 ? got : 0);
  return code;
}

std::string Reason(int code) {
  switch (code) {
    case EINVAL: return "not a regular file";
    case EISDIR: return "a folder, not a file";
    case EFBIG: return "1 GiB or larger";
    default: return std::strerror(code);
  }
}

}  // namespace files
