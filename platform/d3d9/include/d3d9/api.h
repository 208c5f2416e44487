// Export macro and the Windows scalar types the Direct3D calls speak in.
// The aliases repeat win_types.h's where both exist (a redeclaration of the
// same alias is allowed), so either header may come first.
#pragma once

#include <cstdint>

#define KD3D9_API __attribute__((visibility("default")))

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using ULONG = std::uint32_t;
using HRESULT = std::int32_t;
using HANDLE = void*;
