// A hook that tests put in front of the file, current-directory and thread
// calls to inject faults. None is installed outside tests: each call then
// checks one pointer and goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "windows/files.h"
#include "windows/test_hook.h"

namespace windows::testing {

enum class Call { CreateFile, GetFileSize, ReadFile, WriteFile, ThreadStart };

class Hook {
 public:
  virtual ~Hook() = default;
  // Before each call of that kind, from any thread: nonzero makes the call
  // fail with that error (a thread start fails with errno EAGAIN).
  virtual DWORD Before(Call call) = 0;
  // A ReadFile or WriteFile of *count bytes: may lower *count; false fails
  // the call with *error.
  virtual bool Transfer(Call call, DWORD* count, DWORD* error) = 0;
  // The bytes a WriteFile then wrote.
  virtual void Wrote(DWORD bytes) = 0;
  // Asked by GetCurrentDirectory first: false leaves the answer to the
  // process; true answers with *utf8, or fails with *error when it is nonzero.
  virtual bool CurrentDirectory(std::string* utf8, DWORD* error) = 0;
};

// Installs hook (null: none) and returns the one it replaces. The hook must
// outlive every call that can still see it.
KWINDOWS_API Hook* SetHook(Hook* hook);

// A table of faults, installed for as long as it lives.
class Faults final : public Hook {
 public:
  static constexpr int kEvery = -1;

  Faults() = default;
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // The next times calls of that kind (kEvery: all later ones) fail with error.
  void FailCall(Call call, DWORD error, int times = kEvery) {
    failWith_[Index(call)].store(error);
    failTimes_[Index(call)].store(times);
  }
  // Each ReadFile gives at most this many bytes (0: all asked).
  void LimitReads(DWORD bytes) { readLimit_.store(bytes); }
  // Each WriteFile takes at most this many bytes (0: all).
  void LimitWrites(DWORD bytes) { writeLimit_.store(bytes); }
  // Writes stop once this many more bytes are written in all; the next
  // WriteFile fails with ERROR_DISK_FULL.
  void FailWritesAfter(std::int64_t bytes) { writesLeft_.store(bytes); }
  // Where GetCurrentDirectory reads from (null: the process's own); the source
  // returns false to fail. Lets a test change the folder between two calls.
  void SetCurrentDirectory(std::function<bool(std::string* utf8)> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentDirectory_ = std::move(source);
  }
  // No faults, and the counts back to zero.
  void Reset() {
    for (int i = 0; i < kCalls; ++i) {
      failTimes_[i].store(0);
      calls_[i].store(0);
    }
    readLimit_.store(0);
    writeLimit_.store(0);
    writesLeft_.store(-1);
    SetCurrentDirectory(nullptr);
  }
  // Calls made since the table was made or reset.
  std::size_t Calls(Call call) const { return calls_[Index(call)].load(); }

  DWORD Before(Call call) override {
    const int i = Index(call);
    calls_[i].fetch_add(1);
    int times = failTimes_[i].load();
    while (times > 0 && !failTimes_[i].compare_exchange_weak(times, times - 1)) {
    }
    return times == 0 ? 0 : failWith_[i].load();
  }
  bool Transfer(Call call, DWORD* count, DWORD* error) override {
    const DWORD limit = (call == Call::WriteFile ? writeLimit_ : readLimit_).load();
    if (limit != 0 && *count > limit) *count = limit;
    if (call != Call::WriteFile) return true;
    const std::int64_t left = writesLeft_.load();
    if (left < 0) return true;
    if (left == 0 && *count > 0) {
      *error = ERROR_DISK_FULL;
      return false;
    }
    if (*count > left) *count = static_cast<DWORD>(left);
    return true;
  }
  void Wrote(DWORD bytes) override {
    std::int64_t left = writesLeft_.load();
    while (left > 0 && !writesLeft_.compare_exchange_weak(left, left > bytes ? left - bytes : 0)) {
    }
  }
  bool CurrentDirectory(std::string* utf8, DWORD* error) override {
    std::function<bool(std::string*)> source;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      source = currentDirectory_;
    }
    if (!source) return false;
    if (!source(utf8)) *error = ERROR_PATH_NOT_FOUND;
    return true;
  }

 private:
  static constexpr int kCalls = 5;
  static int Index(Call call) { return static_cast<int>(call); }

  std::atomic<DWORD> failWith_[kCalls] = {};
  std::atomic<int> failTimes_[kCalls] = {};
  std::atomic<std::size_t> calls_[kCalls] = {};
  std::atomic<DWORD> readLimit_{0};
  std::atomic<DWORD> writeLimit_{0};
  std::atomic<std::int64_t> writesLeft_{-1};
  std::mutex mutex_;
  std::function<bool(std::string*)> currentDirectory_;
  Installation<Hook> installed_{&SetHook, this};  // last: see Installation
};

}  // namespace windows::testing
