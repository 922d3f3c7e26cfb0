/*
 * A test clock whose local and steady times move only when Advance is called, with timers that are
 * eventfds the clock signals itself. StartTimer records every request, signals a timer with no
 * positive delay at once, and otherwise keeps it pending until Advance carries steady time to its
 * due instant. A timer's destructor drops it from the pending list. Each change wakes waiters, so
 * a test can block until the code under test has armed its timers. One mutex guards all of this
 * state.
 */
#include "tests/support/FakeClock.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/thread/EventFd.h"

namespace testing_support {

class FakeClock::FakeTimer final : public platform::Timer {
 public:
  FakeTimer(FakeClock& clock, SteadyTime due, platform::EventFd fired)
      : clock_(clock), due_(due), fired_(std::move(fired)) {}
  // Unregistering here keeps FireDue from signalling a destroyed timer.
  ~FakeTimer() override { clock_.Forget(this); }
  int Fd() const override { return fired_.Fd(); }

  void Fire() { fired_.Signal(); }

  FakeClock& clock_;
  SteadyTime due_;
  platform::EventFd fired_;
};

FakeClock::FakeClock(text::DateTime local) : local_(local), steady_(std::chrono::hours(1)) {}

FakeClock::~FakeClock() = default;

text::DateTime FakeClock::LocalNow() {
  std::lock_guard lock(mutex_);
  return local_;
}

platform::Clock::SteadyTime FakeClock::SteadyNow() {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::unique_ptr<platform::Timer> FakeClock::StartTimer(std::chrono::nanoseconds after) {
  std::lock_guard lock(mutex_);
  requested_.push_back(after);
  ++requestCount_;
  // The request is recorded before this check, so refused and failed timers still show in
  // Requested and RequestCount.
  if (failTimers_) return nullptr;
  platform::EventFd fired;
  if (fired.Fd() < 0) return nullptr;
  auto timer = std::make_unique<FakeTimer>(*this, steady_ + after, std::move(fired));
  // A delay of zero or less is signalled now and never enters pending_, so PendingTimers does not
  // count it.
  if (after <= std::chrono::nanoseconds(0)) {
    timer->Fire();
  } else {
    pending_.push_back(timer.get());
  }
  changed_.notify_all();
  return timer;
}

void FakeClock::SetLocal(const text::DateTime& local) {
  std::lock_guard lock(mutex_);
  local_ = local;
}

void FakeClock::Advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  steady_ += by;
  // Calendar arithmetic through time_t in UTC: no time zone or summer time
  // shifts the fake's local time.
  std::tm tm{};
  tm.tm_year = local_.year - 1900;
  tm.tm_mon = local_.month - 1;
  tm.tm_mday = local_.day;
  tm.tm_hour = local_.hour;
  tm.tm_min = local_.minute;
  tm.tm_sec = local_.second;
  // Only whole seconds reach local time: Advance(1500ms) moves steady time 1.5 s but local time 1
  // s. If gmtime_r fails, local time stays as it was.
  std::time_t t = timegm(&tm) + std::chrono::duration_cast<std::chrono::seconds>(by).count();
  if (gmtime_r(&t, &tm)) {
    local_ = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  FireDue();
}

void FakeClock::FireDue() {
  // Timers not yet due stay at the front, and those due at or before steady_ move to the tail,
  // where they are signalled and erased.
  auto due = std::partition(pending_.begin(), pending_.end(),
                            [&](FakeTimer* t) { return t->due_ > steady_; });
  for (auto it = due; it != pending_.end(); ++it) (*it)->Fire();
  pending_.erase(due, pending_.end());
  changed_.notify_all();
}

void FakeClock::FailTimers(bool fail) {
  std::lock_guard lock(mutex_);
  failTimers_ = fail;
}

std::size_t FakeClock::PendingTimers() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool FakeClock::WaitForPendingTimers(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false if the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] { return pending_.size() >= count; });
}

bool FakeClock::WaitForTimerRequests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // At least one timer must also still be pending, so requests that were fired at once or refused
  // cannot satisfy this alone.
  return changed_.wait_for(lock, timeout,
                           [&] { return requestCount_ >= count && !pending_.empty(); });
}

std::vector<std::chrono::nanoseconds> FakeClock::Requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::size_t FakeClock::RequestCount() {
  std::lock_guard lock(mutex_);
  return requestCount_;
}

void FakeClock::ForgetRequests() {
  std::lock_guard lock(mutex_);
  // RequestCount is left as it was and keeps counting.
  requested_.clear();
}

void FakeClock::Forget(FakeTimer* timer) {
  std::lock_guard lock(mutex_);
  std::erase(pending_, timer);
  changed_.notify_all();
}

}  // namespace testing_support
