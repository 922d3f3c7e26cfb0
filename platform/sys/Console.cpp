/*
 * Writes whole lines to standard error, and passes each distinct line to the writer once.
 */
#include "platform/sys/Console.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void WriteStderrLine(std::string_view line) {
  std::string all(line);
  all += '\n';
  std::string_view rest = all;
  while (!rest.empty()) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    // A write interrupted by a signal is retried; a partial write goes on with the bytes that
    // remain.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads it: nothing to do about that
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Console::Console(Writer write) : write_(std::move(write)) {}

void Console::TellOnce(std::string_view line) {
  std::lock_guard lock(mutex_);
  // A line is recorded as told even when no writer is set.
  if (told_.contains(line)) return;
  told_.emplace(line);
  if (write_) write_(line);
}

}  // namespace platform
