// ByteStore: keeps the whole content of one file (a song) inside the project.
// Other channels reach its bytes through this header, never by linking it.
// Loading refuses damaged blocks whole rather than truncating them: a count
// block ("BUFS") that is not 4 bytes, or bytes ("BUFV") whose length differs
// from the count, give one error line and leave the store as it was.
#pragma once

#include "kestrum/channel.h"

constexpr GUID kByteStoreTypeGuid = kestrum::MakeGuid("2ABDCD93-93A0-4D51-8930-1A1ABE20A69F");
constexpr const char* kByteStoreTypeName = "ByteStore";

class KESTRUM_PLUGIN_API ByteStore : public Vyr_Channel {
 public:
  ByteStore();
  ByteStore(const ByteStore& other);
  ByteStore& operator=(const ByteStore& other);
  ~ByteStore() override;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;

  // Replaces the held bytes with the content of the file at this ANSI path.
  // All of it or nothing: a read that fails or ends before the file's size,
  // or a file that holds more than its size says, leaves the store as it was.
  virtual void StoreFile(char* path);
  // Borrowed: valid until the next StoreFile, the next load, or destruction.
  virtual void* GetData();
  virtual DWORD GetDataSize();

 private:
  void Store(const char* path);
  bool Load(VyrFileLoader& loader);

  DWORD count_ = 0;
  BYTE* bytes_ = nullptr;
};
