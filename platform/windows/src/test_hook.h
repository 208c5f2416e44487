// The hook the file and thread calls check, set by windows::testing::SetHook.
#pragma once

#include "windows/windows_testing.h"

namespace windows::detail {

extern testing::HookSlot<testing::Hook> g_testHook;

inline testing::Hook* TestHook() { return g_testHook.Get(); }

}  // namespace windows::detail
