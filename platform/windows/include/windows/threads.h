// The C runtime's thread start.
#pragma once

#include <cstdint>

#include "windows/win_types.h"

// Runs start(arg) on a new thread and returns the thread's handle at once, or
// (uintptr_t)-1 with errno set to EAGAIN when no thread could be started.
// stackSize is ignored: every thread gets the system's default stack.
KWINDOWS_API std::uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg);

// Waits until the thread of a handle from _beginthread has returned from its
// start function; true at once for a thread that already has. A thread
// cannot wait for itself (false). Each handle can be waited for once: the
// thread is released once it ends, and its handle is never given out again.
KWINDOWS_API bool WaitForThreadExit(std::uintptr_t handle);
