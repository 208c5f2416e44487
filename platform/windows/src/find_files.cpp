/*
 * Emulates the Windows directory search calls on POSIX. FindFirstFileW splits the pattern at its
 * last slash or backslash, reads the whole folder with readdir in one pass, and keeps the names
 * that match the final component, comparing units through detail::UpperUnit. The matches live in a
 * heap Search whose pointer serves as the handle: FindNextFileW hands them out in readdir order
 * and FindClose deletes it. A mutex-guarded set records the live handles, so FindNextFileW and
 * FindClose refuse a handle that is not in it with ERROR_INVALID_HANDLE. Failures are reported
 * through SetLastError.
 */
#include "windows/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "text/convert.h"
#include "upper_case.h"

namespace {

// One matched directory entry, taken when the search starts, so later changes to the folder are
// not seen by FindNextFileW.
struct Entry {
  std::u16string name;
  DWORD attributes;
};

// next is the index of the entry the following FindNextFileW returns. FindFirstFileW sets it to 1
// because it has already returned entries[0].
struct Search {
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// Live searches: a handle that is not one of them is refused, not followed.
std::mutex g_mutex;
std::set<Search*> g_searches;

// FindClose erases a handle before deleting it, so a closed handle answers false here.
bool IsLive(Search* s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_searches.count(s) != 0;
}

// Maps the errno left by opendir. Anything other than an access or memory failure, ENOENT or
// ENOTDIR for example, becomes ERROR_PATH_NOT_FOUND.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_PATH_NOT_FOUND;
  }
}

// Zeroing the whole record leaves every unset field 0. Capping the copy at MAX_PATH - 1 units
// keeps the last slot 0 as the terminator: a 300-unit name keeps 259 units. Only the attributes
// and the name are filled.
void Fill(const Entry& e, WIN32_FIND_DATAW* out) {
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = e.attributes;
  const std::size_t n = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
  std::memcpy(out->cFileName, e.name.data(), n * sizeof(char16_t));
}

// d_type answers directly when the filesystem reports it. Only unknown types and links need
// fstatat, and flags of 0 make it follow the link.
bool IsDirectory(int dirFd, const dirent* d) {
  if (d->d_type == DT_DIR) return true;
  if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) return false;
  struct stat st {};
  // A link counts as what it points to, as a junction does; a dangling one is a file.
  if (fstatat(dirFd, d->d_name, &st, 0) != 0) return false;
  return S_ISDIR(st.st_mode);
}

}  // namespace

namespace windows {

// '*' matches any run of units and '?' any one unit, while other units compare after UpperUnit.
// "*.*" is taken as matching everything, including names that have no dot.
bool MatchesWildcard(const char16_t* p, std::size_t pn, const char16_t* s, std::size_t sn) {
  if (pn == 3 && p[0] == u'*' && p[1] == u'.' && p[2] == u'*') return true;
  // Greedy walk with one backtrack point: linear in practice, no recursion.
  std::size_t pi = 0, si = 0, starP = std::u16string::npos, starS = 0;
  while (si < sn) {
    if (pi < pn && p[pi] == u'*') {
      starP = pi++;
      starS = si;
    } else if (pi < pn && (p[pi] == u'?' || detail::UpperUnit(p[pi]) == detail::UpperUnit(s[si]))) {
      ++pi;
      ++si;
    } else if (starP != std::u16string::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == u'*') ++pi;
  return pi == pn;
}

}  // namespace windows

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* found) {
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  try {
    std::u16string wide = pattern != nullptr ? std::u16string(pattern) : std::u16string();
    // Either separator kind splits the pattern. With no separator, the whole pattern is the name
    // and the folder is the current directory.
    const std::size_t cut = wide.find_last_of(u"/\\");
    const std::u16string name = cut == std::u16string::npos ? wide : wide.substr(cut + 1);
    // The folder part keeps its trailing separator, so "/x" searches "/" and "dir\\*.txt" searches
    // "dir/".
    std::string folder = cut == std::u16string::npos ? "." : text::WindowsPathToPosix(text::Utf16ToUtf8(wide.substr(0, cut + 1)));
    if (folder.empty()) folder = ".";
    // A pattern that ends in a separator has nothing to match against and reports
    // ERROR_FILE_NOT_FOUND.
    if (name.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      SetLastError(ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<Search>();
    try {
      errno = 0;
      // readdir also yields "." and "..", and a pattern such as "*" matches them.
      while (const dirent* d = readdir(dir)) {
        std::u16string entryName = text::Utf8ToUtf16(d->d_name);
        if (!windows::MatchesWildcard(name.data(), name.size(), entryName.data(), entryName.size())) continue;
        const DWORD attributes = IsDirectory(dirfd(dir), d) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        search->entries.push_back(Entry{std::move(entryName), attributes});
      }
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    // With no match, unique_ptr frees the search and nothing is registered.
    if (search->entries.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    Fill(search->entries[0], found);
    search->next = 1;
    // The handle is registered only after every step that can fail. If insert throws, unique_ptr
    // still frees the search.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_searches.insert(search.get());
    SetLastError(0);
    // The raw Search pointer becomes the handle, and the caller owns it until FindClose.
    return search.release();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* found) {
  auto* search = static_cast<Search*>(handle);
  if (!IsLive(search) || found == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Once the entries run out, every further call keeps returning ERROR_NO_MORE_FILES until
  // FindClose.
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  Fill(search->entries[search->next++], found);
  return 1;
}

BOOL FindClose(HANDLE handle) {
  auto* search = static_cast<Search*>(handle);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The entry is erased under the lock before the delete, so a second FindClose on the same
    // handle fails instead of deleting twice.
    if (g_searches.erase(search) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  delete search;
  return 1;
}
