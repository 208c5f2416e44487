// The engine's window as other programs reach it: copy-data records become
// window messages for the subscribed channels.
#include <new>

#include "kestrum/engine/message_pump.h"
#include "windows/window_registry.h"

namespace kestrum {

bool MessagePump::OpenWindow(const std::u16string& title, std::string* error) {
  CloseWindow();
  windowHost_ = windows::WindowHost::Open(
      title,
      [this](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_COPYDATA || lParam == 0) return 0;
        // A 32-bit handle stands for the record while the message is delivered.
        std::uint32_t id = ++lastMessageData_;
        if (id == 0) id = ++lastMessageData_;
        try {
          messageData_[id] = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        } catch (const std::bad_alloc&) {
          log_.Error("window: a message was dropped: out of memory");
          return 0;
        }
        Deliver(WindowMessageEvent{message, static_cast<std::uint32_t>(wParam), id});
        messageData_.erase(id);
        return 0;
      },
      error);
  return windowHost_ != nullptr;
}

void MessagePump::CloseWindow() { windowHost_.reset(); }

const COPYDATASTRUCT* MessagePump::MessageData(std::uint32_t lParam) const {
  auto it = messageData_.find(lParam);
  return it != messageData_.end() ? it->second : nullptr;
}

void MessagePump::PumpWindow() {
  if (windowHost_) windowHost_->Pump();
}

HWND MessagePump::WindowHandle() {
  return windowHost_ ? windowHost_->Handle() : reinterpret_cast<HWND>(&window_);
}

}  // namespace kestrum
