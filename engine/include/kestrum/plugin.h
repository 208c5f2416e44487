// What every plug-in does the same way: refill its type record, create an
// instance for InitDLL, and declare its links in its constructor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "kestrum/channel.h"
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

// A new instance, or null when it cannot be made.
template <class T>
Vyr_Channel* NewChannel() {
  try {
    return new T;
  } catch (...) {
    return nullptr;
  }
}

// Runs one run of a channel so that no exception leaves it: a failure is one
// log line naming the channel, and the run ends there.
template <class F>
void GuardRun(Vyr_Channel& channel, const char* name, F&& run) {
  try {
    run();
  } catch (const std::bad_alloc&) {
    channel.hostEngine->ErrorMessage((std::string(name) + ": out of memory; the run was abandoned").c_str());
  } catch (...) {
    channel.hostEngine->ErrorMessage((std::string(name) + ": the run was abandoned").c_str());
  }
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

}  // namespace kestrum
