// Fault injection for tests of code that calls the WinINet layer. The
// settings are process-wide and stay until Reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/wininet.h"

namespace http::testing {

enum class Call { AttemptConnect, Open, SetOption, Connect, OpenRequest, SendRequest, ReadFile, CloseHandle };

// Every later call of that kind fails with error (InternetAttemptConnect
// returns it); a failing InternetCloseHandle still closes the handle.
KHTTP_API void FailCall(Call call, DWORD error);
// Each read delivers at most this many bytes (0: as many as asked for).
KHTTP_API void LimitReads(DWORD bytes);
// Once a request has delivered this many bytes, its next read fails.
KHTTP_API void FailReadsAfter(std::uint64_t bytes, DWORD error);
KHTTP_API void Reset();

// Handles open now, and calls made since the last Reset.
KHTTP_API std::size_t OpenHandles();
KHTTP_API std::size_t Calls(Call call);

}  // namespace http::testing
