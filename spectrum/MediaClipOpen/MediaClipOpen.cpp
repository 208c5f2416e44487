#include "MediaClipOpen.h"

#include <cstring>
#include <new>

#include "kestrum/movie_core.h"
#include "kestrum/value_channels.h"
#include "kit/CkString.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("6B001D77-4E0A-4DFC-9665-C16E337EDE4B");
constexpr const char* kTypeName = "MediaClipOpen";

enum Link { kMovieCore, kFilePath, kFlush, kSuccess, kLinkCount };

struct LinkSpec {
  const char* displayName;
  const char* typeName;
  GUID typeGuid;
};
constexpr LinkSpec kLinks[kLinkCount] = {
    {"QuickTime_Core", kestrum::kMovieCoreTypeName, kestrum::kMovieCoreGuid},
    {"File Path", kestrum::kStringTypeName, kestrum::kStringChannelGuid},
    {"Flush? (0 to Load)", kestrum::kFloatTypeName, kestrum::kFloatChannelGuid},
    {"OUT: success?", kestrum::kFloatTypeName, kestrum::kFloatChannelGuid},
};

ChannelType g_type;

}  // namespace

extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {
  std::strcpy(g_type.typeName, kTypeName);
  g_type.typeGuid = kTypeGuid;
  g_type.baseTypeGuid = kTypeGuid;
  g_type.flags = 1;
  return &g_type;
}

extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() {
  try {
    return new Zel_MediaClipOpen;
  } catch (...) {
    return nullptr;
  }
}

Zel_MediaClipOpen::Zel_MediaClipOpen() {
  SetChannelName(kTypeName);
  ChildCreation link;
  SetChildCreationCount(0);
  for (int i = 0; i < kLinkCount; ++i) {
    std::strcpy(link.acceptedType.typeName, kLinks[i].typeName);
    link.acceptedType.typeGuid = kLinks[i].typeGuid;
    link.linkIndex = i;
    link.flag2 = 0;
    std::strcpy(link.displayName, kLinks[i].displayName);
    SetChildCreateType(link, i);
  }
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
  try {
    auto* core = static_cast<Zel_MovieCoreChannel*>(GetChild(kMovieCore));
    auto* path = static_cast<Zel_StringChannel*>(GetChild(kFilePath));
    auto* flush = static_cast<Zel_FloatChannel*>(GetChild(kFlush));
    auto* success = static_cast<Zel_FloatChannel*>(GetChild(kSuccess));

    const bool flushing = flush != nullptr && flush->GetFloat() > 0.0f;
    bool result = false;
    if (core != nullptr) {
      if (flushing) {
        result = core->CloseClip();
      } else if (path != nullptr) {
        CkString text;
        text.appendUtf16(path->GetWString());
        result = core->OpenClip(text.getUtf8());
      }
    }
    if (success != nullptr) success->SetFloat(result ? 1.0f : 0.0f);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("MediaClipOpen: out of memory; the run was abandoned");
  }
}
