/*
 * Keeps a separate last-error code for each thread, starting at zero.
 */
#include "last_error_stub.h"

namespace {
thread_local DWORD g_lastError = 0;
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD code) { g_lastError = code; }
