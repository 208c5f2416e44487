/*
 * Backs the cursor calls with a fixed table of the standard cursors. Each HCURSOR handed out is
 * the address of a table entry, so CursorId and CursorName read its fields directly. The current
 * cursor and the count of SetCursor calls are process-wide atomics.
 */
#include "windows/cursor.h"

#include <atomic>

struct HICON__ {
  int id;
  const char* name;
};

namespace {

HICON__ g_cursors[] = {
    {32512, "arrow"}, {32513, "ibeam"}, {32514, "wait"},         {32515, "cross"}, {32646, "sizeall"},
    {32648, "no"},    {32649, "hand"},  {32650, "appstarting"}, {32651, "help"},
};

std::atomic<HCURSOR> g_current{nullptr};
std::atomic<std::uint64_t> g_changes{0};

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance != nullptr) return nullptr;
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  // Only a null instance with an integer id up to 0xFFFF is searched: IDC_WAIT gives 32514 and so
  // &g_cursors[2].
  if (value > 0xFFFF) return nullptr;  // a named resource: none of ours
  for (HICON__& c : g_cursors)
    if (static_cast<std::uintptr_t>(c.id) == value) return &c;
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  // Every call counts, even one that sets the cursor that is already current.
  g_changes.fetch_add(1, std::memory_order_relaxed);
  return g_current.exchange(cursor);
}

HCURSOR GetCursor() { return g_current.load(); }

namespace windows {
// Reads the table entry, so the handle must be null or one LoadCursorA returned.
int CursorId(HCURSOR cursor) { return cursor != nullptr ? cursor->id : 0; }
const char* CursorName(HCURSOR cursor) { return cursor != nullptr ? cursor->name : "none"; }
std::uint64_t CursorChanges() { return g_changes.load(std::memory_order_relaxed); }
}  // namespace windows
