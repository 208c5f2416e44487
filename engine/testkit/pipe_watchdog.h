// A watchdog for work that must not wait on a named pipe's other end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace kestrum::test {

// Runs work on a thread of its own and tells whether it ended within the
// limit. Past the limit, the pipe is opened from both ends until the work
// ends: a reader lets a waiting writer in, a writer a waiting reader, so a
// build that blocks fails the test instead of hanging it. The reader stays
// open, and is drained, until then, so what the work writes meets no broken pipe.
inline bool FinishesWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& work,
                                     std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  const bool finished = done.wait_for(limit) == std::future_status::ready;
  int reader = -1;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (reader < 0) reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char sink[4096];
    while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {
    }
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  if (reader >= 0) ::close(reader);
  done.get();  // what the work threw, the test sees
  return finished;
}

}  // namespace kestrum::test
