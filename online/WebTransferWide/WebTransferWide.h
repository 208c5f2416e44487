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
  // One request, from the run that starts it to the end of its worker: the
  // run fills it and hands it to the worker, which alone reads and writes
  // the reply in it.
  struct Worker;

  void Fetch(Worker& worker);
  void Request(Worker& worker, void* internet);
  void ReadReply(Worker& worker, void* request);
  void SaveReply(const Worker& worker, const std::string& path, bool* runCompletion);
  void CopyFrom(const WebTransferWide& other);
  // Destroyed, or torn down with its graph: called under the graph lock.
  bool Cancelled(const Worker& worker);
  bool AnyChild();

  // The request this thread is the worker of; null on any other thread.
  static thread_local Worker* running_;

  std::int32_t bufferSize_;
  std::atomic<bool> busy_;
  // The texts the request's getters return, written under the graph lock.
  CkString serverText_;
  CkString pathText_;
  CkString argText_;
  CkString contentTypeText_;
  // Every worker still alive, so that destruction can stop and wait for them.
  std::mutex workersMutex_;
  std::vector<std::shared_ptr<Worker>> workers_;
  std::shared_ptr<Worker> starting_;
  std::atomic<bool> closing_{false};
};
