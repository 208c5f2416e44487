// A text channel for the online plug-ins' tests that records its reads and
// writes into a Trace ("label.SetString(x)", wide text as UTF-8).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "testkit.h"
#include "text/convert.h"

namespace online_test {

// Each override adds one entry to the trace, prefixed with the label, and then hands the same
// argument to the base channel, so the trace lists calls in the order they were made.
class RecordingText : public Zel_StringChannel {
 public:
  RecordingText(kestrum::test::Trace* trace, std::string label) : trace_(trace), label_(std::move(label)) {}
  const char* GetString() override {
    trace_->Add(label_ + ".GetString");
    return Zel_StringChannel::GetString();
  }
  void SetString(const char* s) override {
    // A null pointer is logged as "<null>" but is still passed on unchanged.
    trace_->Add(label_ + ".SetString(" + (s ? s : "<null>") + ")");
    Zel_StringChannel::SetString(s);
  }
  void SetIfUseWChar(bool wide) override {
    trace_->Add(label_ + ".SetIfUseWChar(" + (wide ? "1" : "0") + ")");
    Zel_StringChannel::SetIfUseWChar(wide);
  }
  void SetWString(const char16_t* s) override {
    // Only the logged copy is converted to UTF-8; the base receives the original UTF-16 pointer.
    trace_->Add(label_ + ".SetWString(" + (s ? text::Utf16ToUtf8(s) : std::string("<null>")) + ")");
    Zel_StringChannel::SetWString(s);
  }

 private:
  kestrum::test::Trace* trace_;
  std::string label_;
};

inline RecordingText* AddRecordingText(kestrum::test::Fixture& fx, kestrum::test::Trace& trace,
                                       const std::string& label, const char* initial = "") {
  auto* c = new RecordingText(&trace, label);
  // Calling the base version directly skips the override, so the initial value leaves no trace
  // entry.
  c->Zel_StringChannel::SetString(initial);
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(c),
                  kestrum::MakeChannelType(kestrum::kStringTypeName, kestrum::kStringChannelGuid,
                                            kestrum::kStringChannelGuid),
                  label);
  return c;
}

}  // namespace online_test
