#pragma once
// The window thread, and work carried to it from other threads.
//
// Work from another thread goes into one queue, in the order queued, and the
// window thread runs it from its event loop: one wake-up runs everything
// queued by then. Each piece runs inside a catch-all: an exception is
// reported on stderr and never unwinds through the toolkit's event dispatch.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class QSocketNotifier;

namespace platform {

class WindowThread {
 public:
  // Ends the wait of RunUntilFinished's caller. Dropping its last copy
  // without calling it ends the wait too, so work that is thrown away (or
  // fails) never leaves its caller waiting.
  using Finish = std::function<void()>;

  // Makes the calling thread the window thread.
  WindowThread();
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  bool IsCurrent() const { return std::this_thread::get_id() == id_; }

  // Queues `fn` to the window thread and returns at once.
  void Post(std::function<void()> fn);

  // Runs `fn` on the window thread and returns once it has run. On the window
  // thread itself `fn` runs at once. From another thread `fn` is queued, and
  // the caller's stop token is honoured: an end requested before `fn` begins
  // drops it; an end requested before `fn` has run ends the wait (`fn`, once
  // begun, runs to its end). Either way the caller then throws ThreadEnded.
  void Run(std::function<void()> fn);

  // Run, for work that ends after `start` returns (a box that waits for the
  // user): `start` is queued like Run's `fn` and is handed a Finish, which it
  // (or something it sets up) calls on the window thread when the work is
  // done; the caller waits for that instead of for `start` to return.
  // Not on the window thread.
  void RunUntilFinished(std::function<void(Finish finish)> start);

 private:
  void WakeUp();
  void RunQueued();  // window thread

  std::thread::id id_;
  int wakeFd_ = -1;  // readable while work is queued
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace platform
