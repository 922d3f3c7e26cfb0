/*
 * Holds the process-wide time-outs and body limit in one Settings object built on first use. Each
 * setter and getter takes its mutex, and the getters return copies, so a request read while a
 * setter runs gets either the old values or the new ones, never a mix.
 */
#include "platform/net/NetSettings.h"

#include <mutex>

namespace platform::net {
namespace {

struct Settings {
  std::mutex mutex;
  Timeouts timeouts;
  std::size_t bodyLimit = kDefaultBodyLimit;  // far above any answer this program expects
};

Settings& TheSettings() {
  static Settings s;
  return s;
}

}  // namespace

void SetTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(TheSettings().mutex);
  TheSettings().timeouts = timeouts;
}

Timeouts CurrentTimeouts() {
  std::lock_guard lock(TheSettings().mutex);
  return TheSettings().timeouts;
}

void SetBodyLimit(std::size_t bytes) {
  std::lock_guard lock(TheSettings().mutex);
  TheSettings().bodyLimit = bytes;
}

std::size_t CurrentBodyLimit() {
  std::lock_guard lock(TheSettings().mutex);
  return TheSettings().bodyLimit;
}

}  // namespace platform::net
