#include "platform/qt/WindowThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <condition_variable>
#include <cstdint>
#include <stop_token>

#include "platform/sys/Report.h"
#include "platform/thread/Thread.h"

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
    : id_(std::this_thread::get_id()),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      context_(std::make_unique<QObject>()) {
  if (wakeFd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { RunQueued(); });
  }
}

WindowThread::~WindowThread() {
  notifier_.reset();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void WindowThread::Post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only the first piece of work needs to wake the window thread: it runs
    // everything queued by the time it gets there.
    wake = queue_.empty();
    queue_.push_back(std::move(fn));
  }
  if (wake) WakeUp();
}

void WindowThread::WakeUp() {
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) == sizeof one) return;
  }
  // No descriptor to signal: the toolkit's own queue carries the wake-up.
  QMetaObject::invokeMethod(context_.get(), [this] { RunQueued(); }, Qt::QueuedConnection);
}

void WindowThread::RunQueued() {
  if (wakeFd_ >= 0) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
  }
  // One piece at a time from the shared queue: work that runs a nested event
  // loop still leaves what follows in order.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (...) {
      ReportException("work queued to the window thread");
    }
  }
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
