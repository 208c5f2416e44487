// A hook that tests put in front of the WinINet calls to inject faults. None
// is installed outside tests: each call then checks one pointer and goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "http/wininet.h"
#include "windows/test_hook.h"

namespace http::testing {

enum class Call { AttemptConnect, Open, SetOption, Connect, OpenRequest, SendRequest, ReadFile, CloseHandle };

class Hook {
 public:
  virtual ~Hook() = default;
  // Before each call of that kind, from any thread: nonzero makes the call
  // fail with that error (InternetAttemptConnect returns it); a failing
  // InternetCloseHandle still closes the handle.
  virtual DWORD Before(Call call) = 0;
  // A read of a request that has delivered so many bytes: may lower *want;
  // false fails the read with *error.
  virtual bool Read(std::uint64_t delivered, std::uint64_t* want, DWORD* error) = 0;
};

// Installs hook (null: none) and returns the one it replaces. The hook must
// outlive every call that can still see it.
KHTTP_API Hook* SetHook(Hook* hook);

// Handles open now.
KHTTP_API std::size_t OpenHandles();

// A table of faults, installed for as long as it lives.
class Faults final : public Hook {
 public:
  Faults() = default;
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // Every later call of that kind fails with error.
  void FailCall(Call call, DWORD error) { failWith_[Index(call)].store(error); }
  // Each read delivers at most this many bytes (0: as many as asked for).
  void LimitReads(DWORD bytes) { readLimit_.store(bytes); }
  // Once a request has delivered this many bytes, its next read fails.
  void FailReadsAfter(std::uint64_t bytes, DWORD error) {
    failReadsError_.store(error);
    failReadsAfter_.store(bytes);
  }
  // No faults, and the counts back to zero.
  void Reset() {
    for (int i = 0; i < kCalls; ++i) {
      failWith_[i].store(0);
      calls_[i].store(0);
    }
    readLimit_.store(0);
    failReadsAfter_.store(UINT64_MAX);
  }
  // Calls made since the table was made or reset.
  std::size_t Calls(Call call) const { return calls_[Index(call)].load(); }

  DWORD Before(Call call) override {
    calls_[Index(call)].fetch_add(1);
    return failWith_[Index(call)].load();
  }
  bool Read(std::uint64_t delivered, std::uint64_t* want, DWORD* error) override {
    if (DWORD limit = readLimit_.load(); limit != 0 && *want > limit) *want = limit;
    const std::uint64_t failAfter = failReadsAfter_.load();
    if (failAfter == UINT64_MAX) return true;
    if (delivered >= failAfter) {
      *error = failReadsError_.load();
      return false;
    }
    if (*want > failAfter - delivered) *want = failAfter - delivered;
    return true;
  }

 private:
  static constexpr int kCalls = 8;
  static int Index(Call call) { return static_cast<int>(call); }

  std::atomic<DWORD> failWith_[kCalls] = {};
  std::atomic<std::size_t> calls_[kCalls] = {};
  std::atomic<DWORD> readLimit_{0};
  std::atomic<std::uint64_t> failReadsAfter_{UINT64_MAX};
  std::atomic<DWORD> failReadsError_{0};
  windows::testing::Installation<Hook> installed_{&SetHook, this};  // last: see Installation
};

}  // namespace http::testing
