/*
 * Implements the kernel32 file calls over POSIX descriptors. Each handle is the address of a heap
 * FileObject holding one descriptor, and it stays registered in a mutex-guarded set from
 * CreateFile until CloseHandle removes it. GetFileSize, ReadFile and WriteFile look the handle up
 * there before using its descriptor. Errors become Windows codes through ErrorFromErrno and are
 * left for GetLastError. An installed test hook is asked before CreateFile, GetFileSize, ReadFile
 * and WriteFile touch anything, may shrink transfer counts, and can answer GetCurrentDirectory
 * before getcwd does.
 */
#include "windows/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files/open_regular.h"
#include "test_hook.h"
#include "text/convert.h"

namespace {

// The value of a HANDLE is this object's address.
struct FileObject {
  int fd;
};

// Handles are checked against the live set, so a stale or foreign handle is an
// error instead of a stray descriptor.
std::mutex g_mutex;
// Every FileObject that CreateFile made and CloseHandle has not yet removed; g_mutex guards it.
std::unordered_set<FileObject*> g_handles;
using windows::testing::Call;

// False when a test's hook fails a ReadFile or WriteFile; it may also lower count.
bool Transfer(windows::testing::Hook* hook, Call call, DWORD* count) {
  // Before is asked first, so a failure injected for the call wins; only when it passes may
  // Transfer lower *count or fail with an error of its own, and either error is left for
  // GetLastError.
  DWORD error = hook->Before(call);
  if (error == 0 && hook->Transfer(call, count, &error)) return true;
  SetLastError(error);
  return false;
}

// ioFault is what EIO becomes, chosen by the caller for the direction (read or write); any errno
// not listed gives ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int e, DWORD ioFault) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_ACCESS_DENIED;  // a handle opened without that access
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ioFault;
    default: return ERROR_GEN_FAILURE;
  }
}

// Null unless h is in the live set, so a closed or never-issued handle is caught before any
// descriptor is used.
FileObject* Lookup(HANDLE h) {
  auto* f = static_cast<FileObject*>(h);
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_handles.count(f) ? f : nullptr;
}

std::string Utf8Path(LPCWSTR name) {
  std::u16string_view w(name);
  return text::WindowsPathToPosix(text::Utf16ToUtf8(w));
}

// The process's current directory as UTF-8, or false with the error set.
bool CurrentDirectory(std::string* out) {
  // A hook that answers (returns true) decides the result alone, with its folder or its error; one
  // that returns false leaves the answer to getcwd.
  if (windows::testing::Hook* hook = windows::detail::TestHook()) {
    DWORD error = 0;
    if (hook->CurrentDirectory(out, &error)) {
      if (error == 0) return true;
      SetLastError(error);
      return false;
    }
  }
  // getcwd fails with ERANGE while the buffer is too short, so the buffer doubles from 256 bytes
  // (512, 1024, ...) until the path fits; any other errno ends the loop.
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      out->assign(buf.data());
      return true;
    }
    if (errno != ERANGE) {
      SetLastError(ErrorFromErrno(errno, ERROR_GEN_FAILURE));
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

// With "/home" (5 units): bufferLength 5 gives 6 and writes nothing, while bufferLength 6 copies
// the five units and the terminator and gives 5.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD bufferLength, Char* buffer) {
  // Refuses a length for which length + 1 would wrap past the DWORD range.
  if (text.size() >= 0xFFFFFFFFu) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  const auto length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || bufferLength <= length) return length + 1;
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[length] = Char{0};
  return length;
}

}  // namespace

namespace {

// Both forms of CreateFile once the name is a POSIX path.
HANDLE CreateFileAt(const std::string& path, DWORD desiredAccess, DWORD creationDisposition) {
  int flags = 0;
  const bool read = (desiredAccess & GENERIC_READ) != 0;
  const bool write = (desiredAccess & GENERIC_WRITE) != 0;
  // Asking for neither GENERIC_READ nor GENERIC_WRITE still opens the file read-only.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      // O_TRUNC is only allowed with write access; an unknown disposition also fails before any
      // file is touched.
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // The hook is asked only after the arguments pass and before the file system is touched, so an
  // injected failure never hides a parameter error.
  if (windows::detail::g_testHook.Fails(Call::CreateFile)) return INVALID_HANDLE_VALUE;
  // Checked before the open, which may create the file: for CREATE_ALWAYS and OPEN_ALWAYS, a file
  // already there makes the success report ERROR_ALREADY_EXISTS.
  const bool existed = (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS) &&
                       access(path.c_str(), F_OK) == 0;
  const int fd = files::OpenRegularFile(path.c_str(), flags);
  if (fd < 0) {
    // A folder, a pipe or a device is no file to Windows; ENXIO is a pipe
    // without a reader, met when opening one for writing without waiting.
    const int e = errno;
    SetLastError(e == EINVAL || e == EISDIR || e == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(e, ERROR_GEN_FAILURE));
    return INVALID_HANDLE_VALUE;
  }
  // nothrow keeps an allocation failure from throwing, and the descriptor is closed so that it is
  // not lost.
  auto* f = new (std::nothrow) FileObject{fd};
  if (f == nullptr) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handles.insert(f);
  }
  // A success always sets the last error, to 0 when no existing file was met.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return f;
}

// The wide and the ANSI form differ only in how the name becomes a path.
template <class Char, class ToPath>
HANDLE CreateFileNamed(const Char* fileName, ToPath toPath, DWORD desiredAccess, DWORD creationDisposition) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Any bad_alloc thrown inside becomes ERROR_NOT_ENOUGH_MEMORY, so no exception leaves the
  // C-style call.
  try {
    return CreateFileAt(toPath(fileName), desiredAccess, creationDisposition);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD creationDisposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  // Share mode, security attributes, flags and template handle are accepted and ignored.
  return CreateFileNamed(fileName, Utf8Path, desiredAccess, creationDisposition);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD creationDisposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  // The ANSI name is turned into UTF-8 first, then given the same separator rewrite as the wide
  // form.
  return CreateFileNamed(
      fileName, [](LPCSTR name) { return text::WindowsPathToPosix(text::AnsiToUtf8(name)); }, desiredAccess,
      creationDisposition);
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  FileObject* f = Lookup(file);
  if (f == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (windows::detail::g_testHook.Fails(Call::GetFileSize)) return INVALID_FILE_SIZE;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_READ_FAULT));
    return INVALID_FILE_SIZE;
  }
  // Splits the 64-bit size: 0x100000010 bytes gives low 0x10 and *fileSizeHigh 1.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  const auto high = static_cast<DWORD>(size >> 32);
  if (fileSizeHigh != nullptr) *fileSizeHigh = high;
  // A size whose low word looks like the failure value is told apart by the error code.
  if (low == INVALID_FILE_SIZE) SetLastError(0);
  return low;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytesRead, OVERLAPPED* overlapped) {
  // Zeroed first, so every failure, even one for a bad handle, reports 0 bytes.
  if (bytesRead != nullptr) *bytesRead = 0;
  FileObject* f = Lookup(file);
  if (f == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // bytesRead is required, since there is no overlapped form to report through.
  if (overlapped != nullptr || bytesRead == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_NOACCESS);
    return 0;
  }
  windows::testing::Hook* hook = windows::detail::TestHook();
  // The hook may cut count, so the call returns success with fewer bytes than were asked.
  if (hook != nullptr && !Transfer(hook, Call::ReadFile, &count)) return 0;
  auto* p = static_cast<char*>(buffer);
  DWORD done = 0;
  // Reads in pieces of at most 1 << 30 bytes and retries on EINTR; it stops early only at end of
  // file, and a request for 0 bytes succeeds without reading.
  while (done < count) {
    const std::size_t want = std::min<std::size_t>(count - done, 1u << 30);
    const ssize_t n = read(f->fd, p + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes read before the error are still reported.
      SetLastError(ErrorFromErrno(errno, ERROR_READ_FAULT));
      *bytesRead = done;
      return 0;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  *bytesRead = done;
  return 1;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, OVERLAPPED* overlapped) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  FileObject* f = Lookup(file);
  if (f == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (overlapped != nullptr || bytesWritten == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_NOACCESS);
    return 0;
  }
  windows::testing::Hook* hook = windows::detail::TestHook();
  if (hook != nullptr && !Transfer(hook, Call::WriteFile, &count)) return 0;
  const auto* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  BOOL ok = 1;
  // Same chunking and EINTR retry as ReadFile, but it has no end-of-file stop.
  while (done < count) {
    const std::size_t want = std::min<std::size_t>(count - done, 1u << 30);
    const ssize_t n = write(f->fd, p + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
      // A failure ends the loop, but the bytes already written are still reported and passed to
      // the hook.
      ok = 0;
      break;
    }
    done += static_cast<DWORD>(n);
  }
  *bytesWritten = done;
  // Called after a failure too, so the hook's byte accounting includes a partial write.
  if (hook != nullptr) hook->Wrote(done);
  return ok;
}

BOOL CloseHandle(HANDLE object) {
  auto* f = static_cast<FileObject*>(object);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Removed from the set first, under the lock, so a second CloseHandle of the same handle fails
    // with ERROR_INVALID_HANDLE and the descriptor is not closed twice.
    if (g_handles.erase(f) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  const int rc = close(f->fd);
  // errno is saved before delete can change it.
  const int e = errno;
  delete f;
  // EINTR is counted as closed, since the handle is already gone from the set.
  if (rc != 0 && e != EINTR) {
    SetLastError(ErrorFromErrno(e, ERROR_WRITE_FAULT));
    return 0;
  }
  return 1;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  try {
    std::string utf8;
    if (!CurrentDirectory(&utf8)) return 0;
    // The result is counted in UTF-16 units.
    return CopyOut(text::Utf8ToUtf16(utf8), bufferLength, buffer);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  try {
    std::string utf8;
    if (!CurrentDirectory(&utf8)) return 0;
    // The result is counted in bytes of the converted string.
    return CopyOut(text::Utf8ToAnsi(utf8), bufferLength, buffer);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
