// A plug-in whose run throws what its value child asks for: 1 an exception
// with a text, 2 out of memory, 3 something that is no exception.
#include <new>
#include <stdexcept>

#include "kestrum/plugin.h"

namespace {

constexpr GUID kGuid = kestrum::MakeGuid("4B7D2E91-6C3A-4F05-8E1D-9A2C5B7E3F60");
const kestrum::PluginIdentity kIdentity{"RunThrower", kGuid, kGuid, kestrum::TypeFill::Bounded};
const kestrum::LinkDecl kLinks[] = {kestrum::ValueLink("what")};

class RunThrower : public Vyr_Channel {
 public:
  RunThrower() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }
  void CallChannel() override {
    kestrum::GuardRun(*this, [this] {
      switch (kestrum::TruncOr(GetChild(0), 0)) {
        case 1:
          throw std::runtime_error("the wheel came off");
        case 2:
          throw std::bad_alloc();
        case 3:
          throw 7;
        default:
          break;
      }
    });
  }
};

}  // namespace

KESTRUM_PLUGIN(RunThrower, kIdentity, kLinks, 1)
