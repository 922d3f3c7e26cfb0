#include "platform/ui/WindowThread.h"

#include <QObject>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "platform/thread/Thread.h"
#include "platform/ui/Report.h"

namespace platform {
namespace {

// What a caller waits for: set once, from the window thread.
struct Waiter {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool done = false;

  void Done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
};

// Shared by every copy of one Finish: the last copy to go ends the wait.
class FinishGuard {
 public:
  explicit FinishGuard(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  ~FinishGuard() { waiter_->Done(); }
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;

  void Finish() { waiter_->Done(); }

 private:
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace

WindowThread::WindowThread()
    : id_(std::this_thread::get_id()), context_(std::make_unique<QObject>()) {}

WindowThread::~WindowThread() = default;

void WindowThread::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      context_.get(),
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          ReportException("work queued to the window thread");
        }
      },
      Qt::QueuedConnection);
}

void WindowThread::Run(std::function<void()> fn) {
  CheckEnd();
  if (IsCurrent()) {
    fn();
    return;
  }
  RunUntilFinished([fn = std::move(fn)](Finish finish) {
    fn();
    finish();
  });
}

void WindowThread::RunUntilFinished(std::function<void(Finish finish)> start) {
  CheckEnd();
  auto waiter = std::make_shared<Waiter>();
  std::stop_token token = CurrentStopToken();
  Finish finish = [guard = std::make_shared<FinishGuard>(waiter)] { guard->Finish(); };
  Post([token, start = std::move(start), finish = std::move(finish)]() mutable {
    // The caller's end was requested before the work began: it is dropped.
    if (token.stop_requested()) return;
    start(std::move(finish));
  });
  {
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, token, [&] { return waiter->done; });
  }
  CheckEnd();
}

}  // namespace platform
