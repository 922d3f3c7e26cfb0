#pragma once
// Writes from workers to the controls, queued to the window thread and
// applied there in the order made, without the worker waiting for them; and
// per worker and control, the count of its writes not yet applied, so that
// a worker reading a control it has written reads its own write, while a
// read of any other control does not wait.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/qt/WindowThread.h"
#include "platform/thread/Thread.h"

namespace platform {

class WriteQueue {
 public:
  // A worker with this many writes not yet applied waits for room: one that
  // writes without pause cannot grow the queue without bound.
  static constexpr std::size_t kMaxPerWorker = 256;

  explicit WriteQueue(WindowThread& window) : window_(window) {}
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Not on the window thread. Queues `apply`, a write to `control`, and
  // returns. When it is due, `apply` is dropped if the caller's end has been
  // requested by then. Throws ThreadEnded when the caller's end was
  // requested before.
  void Queue(std::string_view control, std::function<void()> apply);

  // Not on the window thread. Returns once every write to `control` that
  // the caller queued has applied or been dropped; throws ThreadEnded when
  // the caller's end is requested first.
  void WaitForOwnWrites(std::string_view control);

  // Any thread. Whether any thread's writes to `control` are queued and not
  // yet applied or dropped.
  bool AnyPending(std::string_view control);

 private:
  // One worker's writes queued and not yet applied or dropped.
  struct Pending {
    std::size_t total = 0;
    std::map<std::string, std::size_t, std::less<>> byControl;
  };
  std::size_t TotalOf(ThreadHandle thread) const;                              // the mutex held
  std::size_t PendingOf(ThreadHandle thread, std::string_view control) const;  // the mutex held
  void Done(ThreadHandle thread, const std::string& control);                  // window thread

  WindowThread& window_;
  std::mutex mutex_;
  std::condition_variable_any done_;
  std::map<ThreadHandle, Pending> pending_;
};

}  // namespace platform
