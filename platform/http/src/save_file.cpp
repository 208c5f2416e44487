/*
 * Windows-style file calls over POSIX descriptors, with process-wide knobs that tests set to
 * inject faults. CreateFileA turns the access bits and disposition into open flags, converts the
 * name to a POSIX path and hands back a heap File as the handle. WriteFile writes through that
 * File and adds to its byte count, which is the count the fail-after knob checks. CloseHandle
 * closes the descriptor and frees the File. Errors are left for GetLastError, and ErrorOfErrno
 * maps errno values onto them.
 */
#include "http/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "text/convert.h"

namespace http::save_file {
namespace {

// Shared by every file and thread; 0 and UINT64_MAX mean no fault, and testing::Reset puts these
// values back.
std::atomic<DWORD> failCreate{0};
std::atomic<DWORD> writeLimit{0};
std::atomic<std::uint64_t> failWritesAfter{UINT64_MAX};

// Any errno not listed, EIO for example, becomes ERROR_WRITE_FAULT.
DWORD ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_WRITE_FAULT;
  }
}

// What a handle points to.
struct File {
  int fd;
  // Bytes this handle has written so far; only the FailWritesAfter check reads it.
  std::uint64_t written;
};

}  // namespace

HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  // An injected failure comes before every argument check, so even a null name reports the
  // injected error.
  if (DWORD e = failCreate.load()) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  // Access with neither bit set opens the file read-only; O_CLOEXEC keeps the descriptor out of
  // programs started with exec.
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes an existing file fail with EEXIST, which comes back as ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  std::string path;
  // Any exception from the conversion is reported as ERROR_NOT_ENOUGH_MEMORY.
  try {
    path = text::WindowsPathToPosix(text::AnsiToUtf8(name));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // The mode 0666 is further narrowed by the process umask.
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastError(ErrorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The handle is the File's address; if allocation fails the descriptor is closed, so nothing
  // stays open.
  auto* f = new (std::nothrow) File{fd, 0};
  if (!f) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  // Zeroed first, so every failure reports 0 bytes written.
  if (bytesWritten) *bytesWritten = 0;
  if (!file || file == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!buffer && bytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* f = static_cast<File*>(file);
  std::uint64_t n = bytesToWrite;
  // Example: limit 100, failAfter 250, written 200, 4096 asked → n 100, then min(100, 50) = 50, a
  // short write that still returns TRUE. The next nonempty write then fails with ERROR_DISK_FULL.
  if (DWORD limit = writeLimit.load()) n = std::min<std::uint64_t>(n, limit);
  std::uint64_t failAfter = failWritesAfter.load();
  if (failAfter != UINT64_MAX) {
    if (f->written >= failAfter && n) {
      SetLastError(ERROR_DISK_FULL);
      return 0;
    }
    n = std::min(n, failAfter - f->written);
  }
  auto* p = static_cast<const char*>(buffer);
  std::uint64_t done = 0;
  // EINTR is retried. On any other failure the call returns 0, and bytes already written in this
  // call are not added to written.
  while (done < n) {
    ssize_t w = ::write(f->fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      SetLastError(ErrorOfErrno(errno));
      return 0;
    }
    done += static_cast<std::uint64_t>(w);
  }
  f->written += done;
  // done never exceeds bytesToWrite, so it fits a DWORD.
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto* f = static_cast<File*>(handle);
  int r = ::close(f->fd);
  // The File is freed whatever close returns, so the handle is unusable after either result.
  delete f;
  if (r != 0) {
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return 1;
}

namespace testing {
void FailCreate(DWORD error) { failCreate.store(error); }
void LimitWrites(DWORD bytes) { writeLimit.store(bytes); }
void FailWritesAfter(std::uint64_t bytes) { failWritesAfter.store(bytes); }
void Reset() {
  failCreate.store(0);
  writeLimit.store(0);
  failWritesAfter.store(UINT64_MAX);
}
}  // namespace testing

}  // namespace http::save_file
