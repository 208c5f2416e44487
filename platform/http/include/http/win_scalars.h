// Windows scalar types and the per-thread last error, until the Windows layer
// publishes them.
#pragma once

#include "kestrum/win_types.h"

__attribute__((visibility("default"))) DWORD GetLastError();
__attribute__((visibility("default"))) void SetLastError(DWORD error);
