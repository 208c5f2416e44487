// WideTypingInput: a string channel whose wide text is what the player types
// into the engine window, translated under the current keyboard layout.
#pragma once

#include <string>

#include "kestrum/value_channels.h"

// Links (both optional):
//   0 "Active? (0-idle/clear,1-capture)"  keys are captured unless it equals 0;
//                                         a run clears the text while it is below 1
//   1 "Capture RETURN?"                   above 0, Return types a carriage return
// Backspace removes the last UTF-16 unit; while Control is held nothing is
// typed; Tab is never typed. SetWString replaces the text, and typing goes on from it.
class KESTRUM_PLUGIN_API WideTypingInput : public Zel_StringChannel {
 public:
  WideTypingInput();
  WideTypingInput(const WideTypingInput& other);
  WideTypingInput& operator=(const WideTypingInput& other);
  ~WideTypingInput() override;

  void CallChannel() override;
  void OneTimeInitialize() override;
  void DoEvent(int eventType, unsigned long data) override;
  void DoDependencyInit(Vyr_List* list) override;
  void SetWString(const char16_t* text) override;

 private:
  void Publish();

  bool control_ = false;
  std::u16string captured_;
};
