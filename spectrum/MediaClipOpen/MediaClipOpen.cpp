/*
 * A plugin channel that opens a clip in a linked movie core, or closes the clip it holds, and
 * reports the outcome. Each call reads its four links by enum index. A value above zero on the
 * flush link closes the clip. Otherwise the path text is converted from UTF-16 to UTF-8 and
 * opened. The success link then receives 1 or 0. Running out of memory during the open or close
 * reports an error and counts as a failure.
 */
#include "MediaClipOpen.h"

#include <cstring>
#include <new>

#include "kestrum/movie_core.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("6B001D77-4E0A-4DFC-9665-C16E337EDE4B");
constexpr const char* kTypeName = "MediaClipOpen";

// Link indices follow the order of kLinks below.
enum Link { kMovieCore, kFilePath, kFlush, kSuccess, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    {kestrum::kMovieCoreTypeName, kestrum::kMovieCoreGuid, "QuickTime_Core"},
    kestrum::TextLink("File Path"),
    kestrum::ValueLink("Flush? (0 to Load)"),
    kestrum::ValueLink("OUT: success?"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Plain};


}  // namespace

KESTRUM_PLUGIN(Zel_MediaClipOpen, kIdentity, kLinks, kLinkCount)

Zel_MediaClipOpen::Zel_MediaClipOpen() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

Zel_MediaClipOpen::Zel_MediaClipOpen(const Zel_MediaClipOpen& other) : Vyr_Channel(other) {}

Zel_MediaClipOpen& Zel_MediaClipOpen::operator=(const Zel_MediaClipOpen& other) {
  Vyr_Channel::operator=(other);
  return *this;
}

Zel_MediaClipOpen::~Zel_MediaClipOpen() = default;

void Zel_MediaClipOpen::DoDependencyInit(Vyr_List* list) {
  AddChannelGuidDepend(kestrum::kMovieCoreGuid, list);
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void Zel_MediaClipOpen::CallChannel() {
  // An allocation failure outside the inner try abandons the rest of the run with its own message.
  try {
    auto* core = static_cast<Zel_MovieCoreChannel*>(GetChild(kMovieCore));
    auto* path = static_cast<Zel_StringChannel*>(GetChild(kFilePath));
    auto* flush = static_cast<Zel_FloatChannel*>(GetChild(kFlush));
    auto* success = static_cast<Zel_FloatChannel*>(GetChild(kSuccess));

    // An unlinked flush, zero and negative values all mean load; 0.1 already closes.
    const bool flushing = flush != nullptr && flush->GetFloat() > 0.0f;
    // Stays false when no core is linked, or when loading with no path, so success then reads 0
    // even though nothing was tried.
    bool result = false;
    if (core != nullptr) {
      // Out of memory is a failed open or close: it must not leave an
      // earlier success standing in the output.
      try {
        if (flushing) {
          result = core->CloseClip();
        } else if (path != nullptr) {
          CkString text;
          text.appendUtf16(path->GetWString());
          result = core->OpenClip(text.getUtf8());
        }
      } catch (const std::bad_alloc&) {
        hostEngine->ErrorMessage("MediaClipOpen: out of memory; the open or close failed");
      }
    }
    if (success != nullptr) success->SetFloat(result ? 1.0f : 0.0f);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("MediaClipOpen: out of memory; the run was abandoned");
  }
}
