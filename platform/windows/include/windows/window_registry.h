// Top-level windows found by title and WM_COPYDATA between them.
//
// A window is a Unix socket in the user's runtime folder
// ($XDG_RUNTIME_DIR/kestrum-windows, mode 0700) with its title beside it, so
// another program of the same user finds it by title and sends it a
// copy-data record. A send waits for the receiver to handle the message, at
// most kSendTimeoutMs, then gives up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "windows/last_error.h"
#include "windows/win_types.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONG_PTR = std::uintptr_t;

constexpr UINT WM_COPYDATA = 0x004A;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TIMEOUT = 1460;

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  void* lpData;
};

// The class name is not used (windows here have none); null when no live
// window of the same user bears the title, compared without regard to case.
KWINDOWS_API HWND FindWindowA(const char* className, const char* windowName);
KWINDOWS_API HWND FindWindowW(const char16_t* className, const char16_t* windowName);

// Delivers WM_COPYDATA (lParam: the address of a COPYDATASTRUCT) and returns
// the receiver's answer; 0 with the last error set when it could not be
// delivered or answered in time. A window of the calling thread is called
// directly, as the system does.
KWINDOWS_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace windows {

constexpr int kSendTimeoutMs = 5000;
// The largest record a window accepts.
constexpr std::uint32_t kMaxCopyDataBytes = 64u << 20;

// A window of this process, registered under its title until destroyed.
class KWINDOWS_API WindowHost {
 public:
  // Called on the thread that pumps (or that sends, for its own windows) with
  // the message, wParam and lParam; for WM_COPYDATA lParam points to the record,
  // valid until the handler returns.
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  // Null, with the reason in error, when the window cannot be made.
  static std::unique_ptr<WindowHost> Open(const std::u16string& title, Handler handler, std::string* error);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  HWND Handle() const;
  const std::u16string& Title() const;
  // Handles on the calling thread what other windows have sent since the
  // last call, and makes this thread the window's own; returns how many.
  int Pump();

  struct State;

 private:
  explicit WindowHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The folder windows register in (created when missing); empty, with the
// reason in error, when there is none that only this user can reach.
KWINDOWS_API std::string RegistryFolder(std::string* error);

}  // namespace windows
