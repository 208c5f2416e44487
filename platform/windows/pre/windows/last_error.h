// Temporary: stands in for the shared last-error calls until they land here.
#pragma once
#include "windows/win_types.h"
KESTRUM_API DWORD GetLastError();
KESTRUM_API void SetLastError(DWORD code);
