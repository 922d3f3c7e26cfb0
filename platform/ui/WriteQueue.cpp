#include "platform/ui/WriteQueue.h"

#include <stop_token>

#include "platform/ui/Report.h"

namespace platform {

std::size_t WriteQueue::PendingOf(ThreadHandle thread) const {
  auto it = pending_.find(thread);
  return it == pending_.end() ? 0 : it->second;
}

void WriteQueue::Queue(std::function<void()> apply) {
  CheckEnd();
  const ThreadHandle self = CurrentThread();
  std::stop_token token = CurrentStopToken();
  {
    std::unique_lock lock(mutex_);
    if (!done_.wait(lock, token, [&] { return PendingOf(self) < kMaxPerWorker; }) ||
        token.stop_requested()) {
      throw ThreadEnded{};
    }
    ++pending_[self];
  }
  window_.Post([this, self, token = std::move(token), apply = std::move(apply)] {
    // A worker whose end was requested has left: what it still sent is dropped.
    if (!token.stop_requested()) {
      try {
        apply();
      } catch (...) {
        ReportException("a write to a control");
      }
    }
    Done(self);
  });
}

void WriteQueue::WaitForOwnWrites() {
  CheckEnd();
  const ThreadHandle self = CurrentThread();
  {
    std::unique_lock lock(mutex_);
    if (PendingOf(self) == 0) return;
    done_.wait(lock, CurrentStopToken(), [&] { return PendingOf(self) == 0; });
  }
  CheckEnd();
}

void WriteQueue::Done(ThreadHandle thread) {
  {
    std::lock_guard lock(mutex_);
    if (--pending_[thread] == 0) pending_.erase(thread);
  }
  done_.notify_all();
}

}  // namespace platform
