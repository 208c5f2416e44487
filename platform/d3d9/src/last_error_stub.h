// Per-thread last-error code until the Windows layer provides it.
#pragma once

#include "d3d9/api.h"

KD3D9_API DWORD GetLastError();
KD3D9_API void SetLastError(DWORD code);
