/*
 * Counts, per worker thread and control, the writes queued to the window thread and not yet
 * finished, and lets workers wait on those counts. Queue raises the counts under the mutex and
 * posts the write; the posted task runs it and then calls Done, which lowers them and wakes every
 * waiter on the one condition variable.
 */
#include "platform/ui/WriteQueue.h"

#include <stop_token>

#include "platform/sys/Report.h"

namespace platform {

std::size_t WriteQueue::TotalOf(ThreadHandle thread) const {
  auto it = pending_.find(thread);
  return it == pending_.end() ? 0 : it->second.total;
}

std::size_t WriteQueue::PendingOf(ThreadHandle thread, std::string_view control) const {
  auto it = pending_.find(thread);
  if (it == pending_.end()) return 0;
  auto c = it->second.byControl.find(control);
  return c == it->second.byControl.end() ? 0 : c->second;
}

void WriteQueue::Queue(std::string_view control, std::function<void()> apply) {
  CheckEnd();
  const ThreadHandle self = CurrentThread();
  std::stop_token token = CurrentStopToken();
  // Copied: the posted task may run after the caller's string_view has gone.
  std::string name(control);
  {
    std::unique_lock lock(mutex_);
    // The wait returns false if the stop comes before room; the second test also throws when there
    // is room but the stop is already requested.
    if (!done_.wait(lock, token, [&] { return TotalOf(self) < kMaxPerWorker; }) ||
        token.stop_requested()) {
      throw ThreadEnded{};
    }
    Pending& p = pending_[self];
    ++p.total;
    ++p.byControl[name];
  }
  window_.Post(
      [this, self, name = std::move(name), token = std::move(token), apply = std::move(apply)] {
        // A worker whose end was requested has left: what it still sent is dropped.
        if (!token.stop_requested()) {
          try {
            apply();
          } catch (...) {
            ReportException("a write to a control");
          }
        }
        Done(self, name);
      });
}

void WriteQueue::WaitForOwnWrites(std::string_view control) {
  CheckEnd();
  const ThreadHandle self = CurrentThread();
  {
    std::unique_lock lock(mutex_);
    if (PendingOf(self, control) == 0) return;
    // Its result is ignored; the CheckEnd below covers a stop that ends the wait with writes still
    // pending.
    done_.wait(lock, CurrentStopToken(), [&] { return PendingOf(self, control) == 0; });
  }
  CheckEnd();
}

bool WriteQueue::AnyPending(std::string_view control) {
  std::lock_guard lock(mutex_);
  for (const auto& [thread, p] : pending_) {
    if (p.byControl.find(control) != p.byControl.end()) return true;
  }
  return false;
}

void WriteQueue::Done(ThreadHandle thread, const std::string& control) {
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(thread);
    if (it != pending_.end()) {
      Pending& p = it->second;
      auto c = p.byControl.find(control);
      // Counts that reach zero are erased, so a key found here or by AnyPending always means a
      // write still pending.
      if (c != p.byControl.end() && --c->second == 0) p.byControl.erase(c);
      if (--p.total == 0) pending_.erase(it);
    }
  }
  // All waiters are woken, since Queue and WaitForOwnWrites wait on different conditions of one
  // condition variable.
  done_.notify_all();
}

}  // namespace platform
