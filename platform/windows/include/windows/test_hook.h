// Where a platform library keeps the hook its tests put in front of its calls.
// Outside tests none is set, and each call checks one pointer and goes on.
#pragma once

#include <atomic>

#include "windows/last_error.h"

namespace windows::testing {

template <class Hook>
class HookSlot {
 public:
  Hook* Get() const { return hook_.load(std::memory_order_acquire); }
  // Returns the hook it replaces.
  Hook* Set(Hook* hook) { return hook_.exchange(hook, std::memory_order_acq_rel); }
  // True when the hook fails the call (its Before gives an error, which is
  // then set for GetLastError).
  template <class Call>
  bool Fails(Call call) const {
    Hook* hook = Get();
    if (hook == nullptr) return false;
    const DWORD error = hook->Before(call);
    if (error == 0) return false;
    SetLastError(error);
    return true;
  }

 private:
  std::atomic<Hook*> hook_{nullptr};
};

// Installs a hook for as long as it lives and then gives back the one it
// replaced. Made the last member of the hook, so that the hook is whole before
// any call sees it and still whole when the last call can.
template <class Hook>
class Installation {
 public:
  Installation(Hook* (*set)(Hook*), Hook* hook) : set_(set), previous_(set(hook)) {}
  ~Installation() { set_(previous_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  Hook* (*set_)(Hook*);
  Hook* previous_;
};

}  // namespace windows::testing
