// Temporary: the Windows scalar types until the shared header arrives.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using HWND = struct HWND__*;
using HANDLE = void*;
