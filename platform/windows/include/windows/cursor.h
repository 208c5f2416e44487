// user32's cursor calls: the standard cursors by id and the current cursor,
// kept where the host can read it (there is no real pointer to change here).
#pragma once

#include <cstdint>

#define KWINDOWS_CURSOR_API __attribute__((visibility("default")))

using HINSTANCE = struct HINSTANCE__*;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using LPCSTR = const char*;

// A resource id in place of a name, as Windows passes the standard cursors.
#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<std::uint16_t>(id))))

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)

// A standard cursor (instance null, id through MAKEINTRESOURCEA); null for an
// unknown id, a named resource or an instance of its own.
KWINDOWS_CURSOR_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Makes cursor the current one (null hides it); returns the one before.
KWINDOWS_CURSOR_API HCURSOR SetCursor(HCURSOR cursor);
// The current cursor, as the last SetCursor left it.
KWINDOWS_CURSOR_API HCURSOR GetCursor();

namespace windows {
// The standard id of a cursor LoadCursorA gave (32514 for IDC_WAIT), 0 for null.
KWINDOWS_CURSOR_API int CursorId(HCURSOR cursor);
// Its readable name ("wait", "hand" ...), "none" for null.
KWINDOWS_CURSOR_API const char* CursorName(HCURSOR cursor);
// How many times SetCursor was called, so a host or test can see changes.
KWINDOWS_CURSOR_API std::uint64_t CursorChanges();
}  // namespace windows
