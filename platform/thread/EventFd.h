#pragma once
// An event counter with a file descriptor: it polls readable from the first
// Signal until the next Drain. One thread signals, another waits in poll.

namespace platform {

class EventFd {
 public:
  // Non-blocking and closed on exec. When the system has no descriptor to
  // give, Fd() is -1 and Signal and Drain do nothing.
  EventFd();
  ~EventFd();
  EventFd(EventFd&& other) noexcept;
  EventFd& operator=(EventFd&& other) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  int Fd() const { return fd_; }
  // Makes the descriptor poll readable. Safe from any thread, and from a
  // stop callback.
  void Signal() const;
  // Makes it poll unreadable again, until the next Signal.
  void Drain() const;

 private:
  int fd_;
};

}  // namespace platform
