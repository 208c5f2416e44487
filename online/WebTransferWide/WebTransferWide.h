// WebTransferWide: one HTTP request per run, sent and read on a worker thread;
// the reply goes to the project as wide text, optionally to a file, and a
// completion child runs when the request is over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "kit/CkString.h"

class KESTRUM_PLUGIN_API WebTransferWide : public Vyr_Channel {
 public:
  WebTransferWide();
  WebTransferWide(const WebTransferWide& other);
  WebTransferWide& operator=(const WebTransferWide& other);
  ~WebTransferWide() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;

  virtual char* GetTargetServer();
  virtual char* GetTargetPath();
  virtual char* GetPostString();
  virtual unsigned long GetPostStringLength();
  virtual void ShowError(char* text);
  virtual int GetVerb();
  virtual char* GetContentType();
  virtual unsigned long GetContentTypeLength();
  virtual void ThreadFetchComplete();

  // The worker's entry; its argument is the channel.
  static void Thread_Fetch(void* channel);

  // The most reply bytes one request keeps; a longer reply is cut there.
  static constexpr std::uint32_t kReplyLimit = 64u << 20;

 private:
  struct Worker;

  void Fetch(Worker& worker);
  void Request(void* internet);
  void ReadReply(void* request);
  void SizeReplyBuffer(void* request);
  bool Store(const char* bytes, std::uint32_t count);
  void ConvertStored(bool last);
  void SaveReply(Vyr_Channel* pathChild, bool* runCompletion);
  void FreeBuffers();
  void CopyFrom(const WebTransferWide& other);
  // Destroyed, or torn down with its graph: called under the graph lock.
  bool Cancelled();
  bool AnyChild();

  std::int32_t bufferSize_;
  char* replyBuffer_;
  char* readBuffer_;
  std::u16string replyText_;  // the reply as wide text, handed over whole to the return string
  bool fetched_;
  std::atomic<bool> busy_;
  std::uint32_t lastReadCount_;
  std::uint32_t receivedTotal_;
  CkString serverText_;
  CkString pathText_;
  CkString argText_;

  CkString contentTypeText_;
  std::size_t replyCapacity_ = 0;  // the reply buffer grows from bufferSize_ up to kReplyLimit + 1
  std::uint32_t storedBytes_ = 0;  // what the reply buffer holds; less than received when cut
  bool replyCut_ = false;
  std::uint32_t convertedBytes_ = 0;  // the stored bytes already in replyText_
  bool textEnded_ = false;            // a zero byte ended the text
  // Every worker still alive, so that destruction can stop and wait for them.
  std::mutex workersMutex_;
  std::vector<std::shared_ptr<Worker>> workers_;
  std::shared_ptr<Worker> starting_;
  std::atomic<bool> closing_{false};
  bool linkedAtRun_ = false;  // the running request's channel had a child when its run began
};
