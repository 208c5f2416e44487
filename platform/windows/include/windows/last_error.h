// Temporary: the per-thread last-error code until the shared one arrives.
#pragma once

#include "windows/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD code);
