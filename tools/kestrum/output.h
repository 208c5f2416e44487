// The host's standard output: what it prints there is its result, so a write
// that fails (a full disc, a closed output) must fail the command.
#pragma once

namespace kestrum::host {

// Gives fds 0 to 2 something to hold when the host was started without them,
// so that no file the run opens takes their place; a write to such a one fails.
void HoldStandardStreams();

// printf to standard output; the first failure's reason is kept.
[[gnu::format(printf, 1, 2)]] void Out(const char* format, ...);

// Flushes standard output. False, after one line on standard error naming
// standard output and the reason, when a write to it failed.
bool FinishOutput();

}  // namespace kestrum::host
