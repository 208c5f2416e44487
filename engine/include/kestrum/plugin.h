// What every plug-in does the same way: state its identity once (type name,
// GUIDs, how its type record is refilled, its link table), and read and
// write its children through typed helpers. docs/adding-a-plugin.md shows it
// on a whole plug-in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "kestrum/channel.h"
#include "kestrum/crt.h"
#include "kestrum/host.h"
#include "kestrum/value_channels.h"

namespace kestrum {

// Zero-filled name and a bounded copy (at most 78 characters and a
// terminator); the flag word 1 and the word after it 0.
inline void FillTypeRecord(ChannelType& t, const char* name, const GUID& guid, const GUID& baseGuid) {
  std::memset(t.typeName, 0, sizeof t.typeName);
  std::strncpy(t.typeName, name, 78);
  t.typeGuid = guid;
  t.baseTypeGuid = baseGuid;
  t.flags = 1;
  t.reserved = 0;
}

// A plain copy of the name (the rest of the field is not cleared); the flag
// word 1; the word after it is left as the engine's constructor made it.
inline void CopyTypeRecord(ChannelType& t, const char* name, const GUID& guid, const GUID& baseGuid) {
  const std::size_t n = std::min(std::strlen(name), sizeof t.typeName - 1);
  std::memcpy(t.typeName, name, n);
  t.typeName[n] = '\0';
  t.typeGuid = guid;
  t.baseTypeGuid = baseGuid;
  t.flags = 1;
}

// A new instance, or null when it cannot be made (the engine's line then says why).
template <class T>
Vyr_Channel* NewChannel() {
  try {
    return new T;
  } catch (...) {
    NoteCreateFailure(ThrownReason());
    return nullptr;
  }
}

// Runs one operation of a channel so that no exception leaves it: what it
// throws becomes the channel's failure line. False when it threw.
template <class F>
bool GuardOperation(Vyr_Channel& channel, const char* operation, F&& op) {
  try {
    op();
    return true;
  } catch (...) {
    ReportFailure(channel, operation, ThrownReason());
  }
  return false;
}

// Runs one run of a channel (its CallChannel, or a read that computes
// through it), guarded as above; refused with one line when the channel is
// already running on this thread or runs nest too deep (see RunMark).
template <class F>
void GuardRun(Vyr_Channel& channel, F&& run) {
  const RunMark mark(channel);
  if (mark.Admitted()) GuardOperation(channel, "CallChannel", run);
}

struct LinkDecl {
  const char* typeName;  // the accepted type's name
  GUID type;             // the accepted type's GUID
  const char* displayName;
  bool list = false;  // the link holds several channels (link index -1)
};

constexpr LinkDecl ValueLink(const char* displayName) { return {kFloatTypeName, kFloatChannelGuid, displayName}; }
constexpr LinkDecl TextLink(const char* displayName) { return {kStringTypeName, kStringChannelGuid, displayName}; }
constexpr LinkDecl VectorLink(const char* displayName) { return {kVectorTypeName, kVectorChannelGuid, displayName}; }
constexpr LinkDecl MatrixLink(const char* displayName) { return {kMatrixTypeName, kMatrixChannelGuid, displayName}; }

// Declares the links in index order with one record, reused as the engine's
// constructor left it: only the accepted type's name and GUID, the link
// index, the second flag byte and the display name change between links.
inline void DeclareLinks(Vyr_Channel& channel, const LinkDecl* links, int count) {
  ChildCreation record;
  channel.SetChildCreationCount(0);
  for (int i = 0; i < count; ++i) {
    std::memset(record.acceptedType.typeName, 0, sizeof record.acceptedType.typeName);
    std::strncpy(record.acceptedType.typeName, links[i].typeName, sizeof record.acceptedType.typeName - 1);
    record.acceptedType.typeGuid = links[i].type;
    record.linkIndex = links[i].list ? -1 : i;
    record.flag2 = 0;
    std::memset(record.displayName, 0, sizeof record.displayName);
    std::strncpy(record.displayName, links[i].displayName, sizeof record.displayName - 1);
    channel.SetChildCreateType(record, i);
  }
}

template <std::size_t N>
void DeclareLinks(Vyr_Channel& channel, const LinkDecl (&links)[N]) {
  DeclareLinks(channel, links, static_cast<int>(N));
}

// How GetType refills the type record each time the engine asks for it.
enum class TypeFill {
  Bounded,  // the name field cleared, the name copied bounded; flag 1, the word after it 0
  Plain,    // the name copied plainly; flag 1; the rest as the engine left it
  Whole,    // the whole record cleared first, then as Bounded
};

struct PluginIdentity {
  const char* typeName;
  GUID type;
  GUID base;
  TypeFill fill;
};

inline void RefillTypeRecord(ChannelType& t, const PluginIdentity& id) {
  switch (id.fill) {
    case TypeFill::Whole:
      std::memset(static_cast<void*>(&t), 0, sizeof t);
      FillTypeRecord(t, id.typeName, id.type, id.base);
      break;
    case TypeFill::Bounded:
      FillTypeRecord(t, id.typeName, id.type, id.base);
      break;
    case TypeFill::Plain:
      CopyTypeRecord(t, id.typeName, id.type, id.base);
      break;
  }
}

// What every constructor declares first: the channel's name, then its links.
template <std::size_t N>
void DeclareChannel(Vyr_Channel& channel, const PluginIdentity& id, const LinkDecl (&links)[N]) {
  channel.SetChannelName(id.typeName);
  DeclareLinks(channel, links);
}
// The same for a channel without links.
inline void DeclareChannel(Vyr_Channel& channel, const PluginIdentity& id) {
  channel.SetChannelName(id.typeName);
  channel.SetChildCreationCount(0);
}

// ---- children: typed reads and writes with a default for a missing child.
// A child sits on a link only when its class is the link's value class (the
// engine checks it when it links), so these casts hold.
inline Zel_FloatChannel* AsFloat(Vyr_Channel* c) { return static_cast<Zel_FloatChannel*>(c); }
inline Zel_StringChannel* AsText(Vyr_Channel* c) { return static_cast<Zel_StringChannel*>(c); }
inline Zel_VectorChannel* AsVector(Vyr_Channel* c) { return static_cast<Zel_VectorChannel*>(c); }
inline Zel_MatrixChannel* AsMatrix(Vyr_Channel* c) { return static_cast<Zel_MatrixChannel*>(c); }

inline float FloatOr(Vyr_Channel* c, float fallback) { return c ? AsFloat(c)->GetFloat() : fallback; }
// The child's value truncated toward zero (NaN and out of range: INT32_MIN).
inline std::int32_t TruncOr(Vyr_Channel* c, std::int32_t fallback) {
  return c ? TruncToInt32(AsFloat(c)->GetFloat()) : fallback;
}
// Present and above 0.
inline bool IsOn(Vyr_Channel* c) { return c && AsFloat(c)->GetFloat() > 0.0f; }
inline D3DXVECTOR3 VectorOr(Vyr_Channel* c, const D3DXVECTOR3& fallback) {
  return c ? AsVector(c)->GetVector() : fallback;
}
inline void SetFloat(Vyr_Channel* c, float v) {
  if (c) AsFloat(c)->SetFloat(v);
}
// Points an index child at element i (an index is a float channel).
inline void SetIndexed(Vyr_Channel* index, std::int64_t i) { AsFloat(index)->SetFloat(static_cast<float>(i)); }

}  // namespace kestrum

// GetType, InitDLL and the engine interface it is built against, of a plug-in whose class is Class, with its identity and
// link table stated once; the table's size is checked against the link enum's count.
#define KESTRUM_PLUGIN(Class, identity, links, linkCount)                                          \
  static_assert(std::size(links) == static_cast<std::size_t>(linkCount),                           \
                "the link table and the link enum disagree");                                     \
  KESTRUM_PLUGIN_WITHOUT_LINKS(Class, identity)

// The same for a plug-in that declares no links.
#define KESTRUM_PLUGIN_WITHOUT_LINKS(Class, identity)                                              \
  extern "C" KESTRUM_PLUGIN_API ChannelType* GetType() {                                           \
    static ChannelType record;                                                                     \
    ::kestrum::RefillTypeRecord(record, identity);                                                 \
    return &record;                                                                                \
  }                                                                                                \
  extern "C" KESTRUM_PLUGIN_API Vyr_Channel* InitDLL() { return ::kestrum::NewChannel<Class>(); }  \
  extern "C" KESTRUM_PLUGIN_API std::uint32_t KestrumEngineInterface() { return ::kestrum::kEngineInterface; }
