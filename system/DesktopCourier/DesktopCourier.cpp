/*
 * Sends the wide text of one linked string channel, as UTF-8, to the window whose title a second
 * linked string names, in one WM_COPYDATA message. Each run looks the window up afresh. It reads
 * the title in whichever form the title channel says it uses, but always takes the payload from
 * the wide form. The work runs inside the engine's guarded run. Either missing child ends the run
 * quietly, with nothing sent and nothing logged.
 */
#include "DesktopCourier.h"

#include "kestrum/plugin.h"
#include "kit/CkString.h"
#include "windows/window_registry.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("1E502F3D-31F2-4C04-9CFA-BF51443B6F33");
constexpr const char* kTypeName = "DesktopCourier";

enum Link { kTitle, kText, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("IN: receiver Window Title"),
    kestrum::TextLink("IN: string to send"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

// Every record carries this tag in dwData, and receivers tell courier messages apart by it.
constexpr ULONG_PTR kCopyDataTag = 11;

}  // namespace

KESTRUM_PLUGIN(DesktopCourier, kIdentity, kLinks, kLinkCount)

DesktopCourier::DesktopCourier() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

DesktopCourier::~DesktopCourier() = default;

void DesktopCourier::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void DesktopCourier::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Zel_StringChannel* title = kestrum::AsText(GetChild(kTitle));
    Zel_StringChannel* text = kestrum::AsText(GetChild(kText));
    if (!title || !text) return;
    // The title channel's own flag picks the lookup. A narrow title goes through FindWindowA, so
    // it is read in the ANSI code page.
    HWND window = title->GetIfUseWChar() ? FindWindowW(nullptr, title->GetWString())
                                         : FindWindowA(nullptr, title->GetString());
    CkString utf8;
    // Makes getUtf8 below return the text as UTF-8 bytes.
    utf8.put_Utf8(true);
    utf8.appendUtf16(text->GetWString());  // null appends nothing: an empty text
    // The byte count comes from the encoded string, so the receiver gets exactly the encoded
    // bytes.
    COPYDATASTRUCT record{kCopyDataTag, static_cast<DWORD>(utf8.getSizeUtf8()),
                          const_cast<char*>(utf8.getUtf8())};
    // The receiver's answer means nothing here; a receiver that does not
    // answer within the send's limit is given up on.
    SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
  });
}
