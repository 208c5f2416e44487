// Two small engine channels for projects written by hand: the host's clock as
// a value, so a Curve can move a value over frames, and Set, which writes a
// value into another channel when it runs (a completion child raising a flag).
#include <string>

#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "registry/builtin_types.h"
#include "values/json_util.h"

namespace kestrum {
namespace {

constexpr GUID kClockGuid = MakeGuid("0C4D7B1E-6F0A-4E55-9A2C-3B8E51D7C640");
constexpr GUID kSetGuid = MakeGuid("5E2F3A90-8B14-4C6D-A7E1-0F9B2C4D6E81");

// Seconds of the engine's clock since the start of the run.
class ClockChannel : public Zel_FloatChannel {
 public:
  float GetFloat() override { return static_cast<float>(ClockOf(hostEngine)); }
};

enum SetLink { kTarget, kInput, kSetLinkCount };
constexpr LinkDecl kSetLinks[] = {ValueLink("Target"), ValueLink("Input (optional)")};
static_assert(std::size(kSetLinks) == kSetLinkCount, "the link table and the link enum disagree");

// Writes its input's value, or its constant without one, into its target.
class SetChannel : public Vyr_Channel {
 public:
  SetChannel() {
    SetChannelName("Set");
    DeclareLinks(*this, kSetLinks);
  }
  void CallChannel() override { SetFloat(GetChild(kTarget), FloatOr(GetChild(kInput), constant)); }

  float constant = 1.0f;
};

BuiltinRegistrar g_clock{BuiltinType{MakeChannelType("Clock", kClockGuid, kFloatChannelGuid), [] { return new ClockChannel; },
                                     nullptr, nullptr, {}}};

BuiltinRegistrar g_set{BuiltinType{
    MakeChannelType("Set", kSetGuid), [] { return new SetChannel; },
    [](Vyr_Channel& c, const Json& e, const Resolver&, std::string* err) {
      if (!e.contains("value")) return true;
      const auto v = JsonToFloat(e["value"]);
      if (!v) {
        if (err) *err = "\"value\" must be a number";
        return false;
      }
      static_cast<SetChannel&>(c).constant = *v;
      return true;
    },
    [](Vyr_Channel& c, Json& e, const std::function<std::string(Vyr_Channel*)>&) {
      e["value"] = FloatToJson(static_cast<SetChannel&>(c).constant);
    },
    {"value"}}};

}  // namespace
}  // namespace kestrum
