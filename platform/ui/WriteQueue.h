#pragma once
// Writes from workers to the controls, queued to the window thread and
// applied there in the order made, without the worker waiting for them; and
// per worker, the count of its writes not yet applied, so that it can read
// its own writes.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "platform/thread/Thread.h"
#include "platform/ui/WindowThread.h"

namespace platform {

class WriteQueue {
 public:
  // A worker with this many writes not yet applied waits for room: one that
  // writes without pause cannot grow the queue without bound.
  static constexpr std::size_t kMaxPerWorker = 256;

  explicit WriteQueue(WindowThread& window) : window_(window) {}
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Not on the window thread. Queues `apply` and returns. When it is due,
  // `apply` is dropped if the caller's end has been requested by then.
  // Throws ThreadEnded when the caller's end was requested before.
  void Queue(std::function<void()> apply);

  // Not on the window thread. Returns once every write the caller queued has
  // applied or been dropped; throws ThreadEnded when the caller's end is
  // requested first.
  void WaitForOwnWrites();

 private:
  std::size_t PendingOf(ThreadHandle thread) const;  // the mutex held
  void Done(ThreadHandle thread);                    // window thread

  WindowThread& window_;
  std::mutex mutex_;
  std::condition_variable_any done_;
  std::map<ThreadHandle, std::size_t> pending_;  // per worker: queued, not applied or dropped
};

}  // namespace platform
