/*
 * Keeps captured_, the text typed from key messages arriving as events of type 1, and copies it
 * into the string channel's own wide text after each change through Publish. OneTimeInitialize
 * subscribes to those events and starts wide and empty; the destructor unsubscribes. DoEvent
 * tracks Control through its own key-down and key-up, applies Backspace, and appends characters
 * that ToUnicode gives one at a time. A run clears the text while the active value is below 1, and
 * SetWString replaces the text with typing going on from there.
 */
#include "WideTypingInput.h"

#include "kestrum/plugin.h"
#include "windows/keyboard.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("EDC5A99A-BADD-4E36-90BF-D32B2789CCF1");
constexpr const char* kTypeName = "WideTypingInput";

enum Link { kActive, kCaptureReturn, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::ValueLink("Active? (0-idle/clear,1-capture)"),
    kestrum::ValueLink("Capture RETURN?"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid,
                                            kestrum::TypeFill::Bounded};

}  // namespace

KESTRUM_PLUGIN(WideTypingInput, kIdentity, kLinks, kLinkCount)

WideTypingInput::WideTypingInput() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  control_ = false;
  captured_.clear();
}

WideTypingInput::WideTypingInput(const WideTypingInput& other)
    : Zel_StringChannel(other), control_(other.control_), captured_(other.captured_) {}

WideTypingInput& WideTypingInput::operator=(const WideTypingInput& other) {
  if (this != &other) {
    Zel_StringChannel::operator=(other);
    control_ = other.control_;
    captured_ = other.captured_;
  }
  return *this;
}

// Unsubscribing here keeps the engine from delivering events to a channel that no longer exists,
// including one made outside the engine's records.
WideTypingInput::~WideTypingInput() { hostEngine->UnsubscribeEvents(this, 1); }

void WideTypingInput::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

// The string channel's own text follows the captured one; the override is not
// used here, since it would empty the captured text first.
void WideTypingInput::Publish() { Zel_StringChannel::SetWString(captured_.c_str()); }

void WideTypingInput::OneTimeInitialize() {
  kestrum::GuardOperation(*this, "OneTimeInitialize", [this] {
    hostEngine->SubscribeEvents(this, 1);
    SetIfUseWChar(true);
    Zel_StringChannel::SetWString(u"");
  });
}

void WideTypingInput::DoEvent(int eventType, unsigned long data) {
  kestrum::GuardOperation(*this, "DoEvent", [&] {
    Vyr_Channel* active = GetChild(kActive);
    Vyr_Channel* captureReturn = GetChild(kCaptureReturn);
    // Only an exact 0 stops capture; a missing child, NaN or a negative value still capture. This
    // check comes before the event type is looked at.
    if (active && kestrum::AsFloat(active)->GetFloat() == 0.0f) return;
    const bool typeReturn = kestrum::IsOn(captureReturn);
    // For events of type 1 the data is the address of a WindowMessageEvent, and 0 carries nothing.
    if (eventType != 1 || data == 0) return;
    const auto& msg = *reinterpret_cast<const WindowMessageEvent*>(data);

    if (msg.message == WM_KEYDOWN) {
      // Control is tracked from this channel's own key-down and key-up, not from the keyboard
      // state.
      if (msg.wParam == VK_CONTROL) {
        control_ = true;
        return;
      }
      // Backspace is handled before the Control check, so it works while Control is held. With x,
      // Control down, a, Backspace, Control up and b, the result is "b".
      if (msg.wParam == VK_BACK) {
        if (captured_.empty()) return;
        captured_.pop_back();
        Publish();
        return;
      }
      BYTE keys[256];
      // The full key state is what lets ToUnicode apply Shift, AltGr and dead keys.
      GetKeyboardState(keys);
      if (control_ || msg.wParam == VK_TAB || (msg.wParam == VK_RETURN && !typeReturn)) return;
      char16_t buffer[10];
      // Bits 16 to 23 of lParam hold the scan code.
      const UINT scan = (msg.lParam >> 16) & 0xFF;
      // Only a single UTF-16 unit is appended. A dead key returns a negative count and two
      // characters return 2, and neither adds anything.
      if (ToUnicode(msg.wParam, scan, keys, buffer, 10, 0) == 1) {
        captured_ += buffer[0];
        Publish();
      }
    } else if (msg.message == WM_KEYUP && msg.wParam == VK_CONTROL) {
      control_ = false;
    }
  });
}

void WideTypingInput::CallChannel() {
  kestrum::GuardRun(*this, [&] {
    Vyr_Channel* active = GetChild(kActive);
    // This compares below 1, so 0.5, 0 and −1 clear while NaN does not. With no child a run never
    // clears.
    if (active && kestrum::AsFloat(active)->GetFloat() < 1.0f) {
      captured_.clear();
      Publish();
    }
  });
}

void WideTypingInput::SetWString(const char16_t* text) {
  kestrum::GuardOperation(*this, "SetWString", [&] {
    // Copied first: the text may be this channel's own, which the clearing replaces.
    std::u16string next(text != nullptr ? text : u"");
    // The text is emptied and published before the new one is stored, so an empty or null text
    // simply leaves the channel empty.
    captured_.clear();
    Publish();
    if (!next.empty()) {
      captured_ = std::move(next);
      Publish();
    }
  });
}
