// kernel32's file and current-directory calls over POSIX, with Windows'
// return conventions. Paths are UTF-16; a '\' is taken as '/'. Share modes
// are accepted and not enforced (POSIX has no mandatory sharing).
#pragma once

#include <cstdint>
#include <string>

#include "windows/last_error.h"
#include "windows/win_types.h"

using LPCSTR = const char*;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// The error codes these calls leave for GetLastError.
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOACCESS = 998;

// INVALID_HANDLE_VALUE on failure. Only a regular file opens: a folder, a
// named pipe or a device is refused with ERROR_ACCESS_DENIED, and the open
// never waits for a pipe's other end.
// Overlapped I/O is not offered: lpOverlapped must be null in ReadFile and WriteFile.
KWINDOWS_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                               SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile);
// The same with the name in the ANSI code page (Windows-1252).
KWINDOWS_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                               SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile);
// The low 32 bits of the size; the high ones in *fileSizeHigh when given.
// INVALID_FILE_SIZE on failure (GetLastError is then not NO_ERROR).
KWINDOWS_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
// Reads until count bytes or the end of the file; *bytesRead 0 at the end.
KWINDOWS_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytesRead, OVERLAPPED* overlapped);
KWINDOWS_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, OVERLAPPED* overlapped);
KWINDOWS_API BOOL CloseHandle(HANDLE object);

// The length without the terminator on success; when the buffer is too small
// (or null), the size it needs including the terminator and nothing written;
// 0 on failure.
KWINDOWS_API DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
// The same in the ANSI code page (Windows-1252, '?' for what it cannot hold), counted in bytes.
KWINDOWS_API DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
