// The message pump: window messages queued for the next frame, the channels
// subscribed to them, and the engine's window, through which other programs
// of the user send copy-data records that are delivered at once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/log.h"
#include "windows/keyboard.h"

struct COPYDATASTRUCT;
namespace windows {
class WindowHost;
}

namespace kestrum {

// The window lives from OpenWindow to CloseWindow, at the latest until the
// engine's graph is gone.
class KESTRUM_API MessagePump {
 public:
  // host: the engine the subscribers belong to, made current while they take a message.
  MessagePump(EngineInterface* host, Log& log);
  ~MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // ---- engine thread
  // Other programs of the user find the window by its title and send it
  // WM_COPYDATA; each record is delivered at once, as a message whose lParam
  // MessageData resolves.
  bool OpenWindow(const std::u16string& title, std::string* error);
  void CloseWindow();
  // The record of the WM_COPYDATA being delivered now; null otherwise.
  const COPYDATASTRUCT* MessageData(std::uint32_t lParam) const;
  // The key state this engine's channels read, changed as messages are delivered.
  windows::Keyboard& Keyboard() { return keyboard_; }
  // Engine thread, or a worker holding the graph lock.
  HWND WindowHandle();

 private:
  // The queue and the subscribers change under the graph lock, which the
  // engine takes around them; a destroyed channel leaves them with its
  // record. The scheduler delivers the queue each frame.
  friend class Engine;
  friend class Scheduler;

  // ---- holding the graph lock
  void Post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  void Subscribe(Vyr_Channel* channel, int eventType);
  void Unsubscribe(Vyr_Channel* channel, int eventType);
  void Forget(const Vyr_Channel* channel);
  void ForgetAll() { subscribers_.clear(); }
  // The window's own messages, then the queue, to the subscribers. Engine
  // thread, holding the graph lock.
  void Dispatch();

  void Deliver(const WindowMessageEvent& ev);
  void PumpWindow();

  EngineInterface* host_;
  Log& log_;
  std::vector<Vyr_Channel*> subscribers_;
  std::deque<WindowMessageEvent> messages_;
  int window_ = 0;
  std::unique_ptr<windows::WindowHost> windowHost_;
  std::map<std::uint32_t, const COPYDATASTRUCT*> messageData_;
  std::uint32_t lastMessageData_ = 0;
  windows::Keyboard keyboard_;
};

}  // namespace kestrum
