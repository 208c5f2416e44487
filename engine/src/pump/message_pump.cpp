// Window messages: queued ones for the next frame, and the subscribers they go to.
#include "kestrum/engine/message_pump.h"

#include <algorithm>

#include "channel/current_engine.h"
#include "channel/failure.h"
#include "windows/keyboard.h"
#include "windows/window_registry.h"

namespace kestrum {

MessagePump::MessagePump(EngineInterface* host, Log& log) : host_(host), log_(log) {}

MessagePump::~MessagePump() = default;

void MessagePump::Post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  messages_.push_back(WindowMessageEvent{message, wParam, lParam});
}

// The window is pumped first, its messages delivered as it takes them; the queue is then drained
// one message at a time, so a message posted during delivery is delivered in this same call.
void MessagePump::Dispatch() {
  PumpWindow();
  while (!messages_.empty()) {
    WindowMessageEvent ev = messages_.front();
    messages_.pop_front();
    Deliver(ev);
  }
}

void MessagePump::Deliver(const WindowMessageEvent& message) {
  CurrentEngineScope scope(host_, keyboard_);
  WindowMessageEvent ev = message;
  // The keyboard state changes as the window takes the message, before any channel sees it.
  keyboard_.NoteKeyMessage(ev.message, ev.wParam, ev.lParam);
  // Subscribers are walked on a copy, so a channel may subscribe or unsubscribe while handling the
  // message; one removed before its turn is skipped, and one added gets only later messages.
  const std::vector<Vyr_Channel*> targets = subscribers_;
  for (Vyr_Channel* c : targets) {
    if (std::find(subscribers_.begin(), subscribers_.end(), c) == subscribers_.end()) continue;
    // The channel gets the address of this local copy, which lives only through the call.
    Guarded(log_, *c, "DoEvent", [&] { c->DoEvent(1, reinterpret_cast<unsigned long>(&ev)); });
  }
}

// Only event type 1 is kept, and each channel once.
void MessagePump::Subscribe(Vyr_Channel* channel, int eventType) {
  if (!channel || eventType != 1) return;
  if (std::find(subscribers_.begin(), subscribers_.end(), channel) == subscribers_.end())
    subscribers_.push_back(channel);
}

void MessagePump::Unsubscribe(Vyr_Channel* channel, int eventType) {
  if (eventType != 1) return;
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), channel), subscribers_.end());
}

// Removes the channel whatever event type it subscribed with.
void MessagePump::Forget(const Vyr_Channel* channel) {
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), channel), subscribers_.end());
}

}  // namespace kestrum
