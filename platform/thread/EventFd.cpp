#include "platform/thread/EventFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace platform {

EventFd::EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() {
  if (fd_ >= 0) close(fd_);
}

EventFd::EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void EventFd::Signal() const {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  // Fails only when the counter is full, and then it is readable anyway.
  [[maybe_unused]] ssize_t r = write(fd_, &one, sizeof one);
}

void EventFd::Drain() const {
  if (fd_ < 0) return;
  std::uint64_t value;
  // One read takes the whole count; with nothing signalled it fails at once.
  [[maybe_unused]] ssize_t r = read(fd_, &value, sizeof value);
}

}  // namespace platform
