/*
 * Defines the one process-wide hook slot that TestHook reads and SetHook replaces through Set.
 */
#include "test_hook.h"

namespace windows::detail {
testing::HookSlot<testing::Hook> g_testHook;
}  // namespace windows::detail

namespace windows::testing {
Hook* SetHook(Hook* hook) { return detail::g_testHook.Set(hook); }
}  // namespace windows::testing
