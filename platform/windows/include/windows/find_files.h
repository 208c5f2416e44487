// The system's directory search: FindFirstFileW, FindNextFileW and FindClose.
// A pattern is a folder path (either slash) ending in a name that may hold
// the wildcards * and ?, matched without regard to case; "*.*" matches every
// name and every other character, "[" included, stands for itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows/last_error.h"
#include "windows/win_types.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Only the attributes and the name are filled; sizes and times stay 0.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char16_t cFileName[MAX_PATH];
  char16_t cAlternateFileName[14];
};

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// The folder is read whole when the search starts: entries added or removed
// afterwards do not change what the search returns.
KWINDOWS_API HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* found);
KWINDOWS_API BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
KWINDOWS_API BOOL FindClose(HANDLE search);

namespace windows {
// The wildcard test of one name against one pattern component.
KWINDOWS_API bool MatchesWildcard(const char16_t* pattern, std::size_t patternLength, const char16_t* name,
                     std::size_t nameLength);
}  // namespace windows
