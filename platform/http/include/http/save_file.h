// The file calls the web transfer saves a reply with, until the Windows
// layer's file calls are here; same names and behaviour, kept in a namespace
// of their own so that they never meet those.
#pragma once

#include <cstdint>

#include "http/wininet.h"

namespace http::save_file {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// name is Windows-1252 text; '\' separates folders as '/' does.
KHTTP_API HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                             DWORD flags, HANDLE templateFile);
KHTTP_API BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                         void* overlapped);
KHTTP_API BOOL CloseHandle(HANDLE handle);

namespace testing {
// CreateFileA fails with this error (0: it does not).
KHTTP_API void FailCreate(DWORD error);
// A write accepts at most this many bytes (0: all it is given).
KHTTP_API void LimitWrites(DWORD bytes);
// Once a file has taken this many bytes, its next write fails.
KHTTP_API void FailWritesAfter(std::uint64_t bytes);
KHTTP_API void Reset();
}  // namespace testing

}  // namespace http::save_file
