// The message-pumping delay: due times, real waits, messages during a wait,
// a requested end, and long waits driven by a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "monitor/PumpingDelay.h"
#include "platform/delay/Delay.h"
#include "platform/thread/Thread.h"
#include "tests/support/FakeClock.h"

using testing_support::FakeClock;
using namespace platform;
using namespace monitor;
using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// Waits (in real time, generously) until `flag` is set.
bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds timeout = 10s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return flag;
}

// Posts a message to `h` and waits until it has run. A worker that runs
// nothing but a delay dispatches messages only while it waits, so a message
// that ran proves the delay was still waiting after everything before it.
bool Ping(ThreadHandle h) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!PostThreadMessage(h, [ran] { *ran = true; })) return false;
  return WaitFor(*ran);
}

// The system's clock, for waits in real time.
Clock& RealClock() {
  static const std::unique_ptr<Clock> clock = MakeSystemClock();
  return *clock;
}

// The system clock, telling when a timer is asked for: the delay asks for its
// timer just before it starts waiting.
class TimerSpyClock final : public Clock {
 public:
  text::DateTime LocalNow() override { return real_->LocalNow(); }
  SteadyTime SteadyNow() override { return real_->SteadyNow(); }
  std::unique_ptr<Timer> StartTimer(std::chrono::nanoseconds after) override {
    auto timer = real_->StartTimer(after);
    started = true;
    return timer;
  }
  std::atomic<bool> started{false};

 private:
  std::unique_ptr<Clock> real_ = MakeSystemClock();
};

}  // namespace

TEST(PumpingDelay, DueTimeFollowsTheUnitTable) {
  struct Row {
    std::int32_t interval, unit;
    std::int64_t due;
  } rows[] = {
      {1, kDelaySeconds, -10'000'000},
      {250, kDelayMilliseconds, -2'500'000},
      {2, kDelayMinutes, -1'200'000'000},
      {1, kDelayHours, -36'000'000'000},
      {0, kDelaySeconds, 0},
      {-5, kDelayMilliseconds, 50'000},
      {std::numeric_limits<std::int32_t>::max(), kDelayHours, -9'000'000'000'000'000'000},
      {std::numeric_limits<std::int32_t>::min(), kDelayHours, 9'000'000'000'000'000'000},
      {5, 7, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DelayDueTime(row.interval, row.unit), row.due)
        << "interval " << row.interval << " unit " << row.unit;
  }
}

TEST(PumpingDelay, NoTimeToWaitReturnsAtOnceWithoutATimer) {
  FakeClock clock;  // a wait would hang: the fake never moves by itself
  struct Row {
    std::int32_t interval, unit;
  } rows[] = {
      {0, kDelayMilliseconds}, {-5, kDelayMilliseconds}, {0, kDelaySeconds}, {-1, kDelayHours}};
  for (const Row& row : rows) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpingDelay(row.interval, row.unit, clock));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << row.interval;
  }
  EXPECT_TRUE(clock.Requested().empty());
}

// Each delay of a thread waits its whole interval, also the ones after the
// first, whose timer the thread had kept from the one before (already fired).
TEST(PumpingDelay, WaitsTheIntervalOnARealClock) {
  constexpr int kRounds = 3;
  std::atomic<bool> done{false};
  Ms elapsed[kRounds]{};
  ThreadHandle h = StartThread([&] {
    for (Ms& e : elapsed) {
      auto start = std::chrono::steady_clock::now();
      PumpingDelay(250, kDelayMilliseconds, RealClock());
      e = std::chrono::steady_clock::now() - start;
    }
    done = true;
  });
  ASSERT_TRUE(JoinThread(h, 20s));
  ASSERT_TRUE(done);
  for (int i = 0; i < kRounds; ++i) {
    std::printf("250 ms delay took %.2f ms (tolerance: at least 250, below 2000)\n",
                elapsed[i].count());
    EXPECT_GE(elapsed[i].count(), 250.0) << i;
    EXPECT_LT(elapsed[i].count(), 2000.0) << i;
  }
}

TEST(PumpingDelay, MessageDuringTheWaitIsDispatchedAndTheWaitGoesOn) {
  FakeClock clock;
  std::atomic<bool> dispatched{false}, returned{false}, dispatchedBeforeReturn{false};
  ThreadHandle h = StartThread([&] {
    PumpingDelay(1, kDelaySeconds, clock);
    dispatchedBeforeReturn = dispatched.load();
    returned = true;
  });
  ASSERT_TRUE(clock.WaitForPendingTimers(1, 10s));
  std::thread::id ranOn;
  ASSERT_TRUE(PostThreadMessage(h, [&] {
    ranOn = std::this_thread::get_id();
    dispatched = true;
  }));
  ASSERT_TRUE(WaitFor(dispatched));
  EXPECT_TRUE(Ping(h)) << "a message must not end the wait";
  EXPECT_FALSE(returned);
  EXPECT_EQ(clock.PendingTimers(), 1u);

  clock.Advance(999ms);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  EXPECT_TRUE(Ping(h)) << "the wait ended before its time";
  EXPECT_FALSE(returned);
  clock.Advance(1ms);
  ASSERT_TRUE(JoinThread(h, 10s));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(dispatchedBeforeReturn);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(PumpingDelay, MessageOnARealClockIsDispatchedPromptly) {
  TimerSpyClock clock;
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::time_point start, dispatchedAt, returnedAt;
  ThreadHandle h = StartThread([&] {
    start = std::chrono::steady_clock::now();
    PumpingDelay(300, kDelayMilliseconds, clock);
    returnedAt = std::chrono::steady_clock::now();
    returned = true;
  });
  ASSERT_TRUE(WaitFor(clock.started));  // the delay is about to wait
  std::atomic<bool> dispatched{false};
  auto postedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostThreadMessage(h, [&] {
    dispatchedAt = std::chrono::steady_clock::now();
    dispatched = true;
  }));
  ASSERT_TRUE(JoinThread(h, 10s));
  ASSERT_TRUE(dispatched);
  std::printf("message dispatched %.3f ms after posting; delay of 300 ms took %.2f ms\n",
              Ms(dispatchedAt - postedAt).count(), Ms(returnedAt - start).count());
  EXPECT_LT(dispatchedAt, returnedAt);
  EXPECT_GE(Ms(returnedAt - start).count(), 300.0);
}

TEST(PumpingDelay, RequestedEndLeavesTheWaitAtOnce) {
  std::atomic<bool> waiting{false}, afterDelay{false};
  ThreadHandle h = StartThread([&] {
    waiting = true;
    PumpingDelay(1, kDelayHours, RealClock());
    afterDelay = true;
  });
  ASSERT_TRUE(WaitFor(waiting));
  ASSERT_TRUE(Ping(h));  // the delay is waiting
  auto start = std::chrono::steady_clock::now();
  EndThread(h);
  ASSERT_TRUE(JoinThread(h, 10s));
  std::printf("ended %.3f ms after the request\n",
              Ms(std::chrono::steady_clock::now() - start).count());
  EXPECT_FALSE(afterDelay) << "the ended worker must unwind, not carry on";
}

TEST(PumpingDelay, AnEndedWorkerDoesNotWaitAtAll) {
  std::atomic<bool> afterDelay{false};
  ThreadHandle h = StartThread([&] {
    while (!EndRequested()) std::this_thread::sleep_for(1ms);
    PumpingDelay(0, kDelaySeconds, RealClock());
    afterDelay = true;
  });
  EndThread(h);
  ASSERT_TRUE(JoinThread(h, 10s));
  EXPECT_FALSE(afterDelay);
}

TEST(PumpingDelay, TwoMinutesOnTheInjectedClock) {
  FakeClock clock;
  std::atomic<bool> returned{false};
  ThreadHandle h = StartThread([&] {
    PumpingDelay(2, kDelayMinutes, clock);
    returned = true;
  });
  ASSERT_TRUE(clock.WaitForPendingTimers(1, 10s));
  ASSERT_EQ(clock.Requested().size(), 1u);
  EXPECT_EQ(clock.Requested()[0], 120s);
  clock.Advance(119s);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  EXPECT_TRUE(Ping(h)) << "the wait ended before its time";
  EXPECT_FALSE(returned);
  clock.Advance(1s);
  ASSERT_TRUE(JoinThread(h, 10s));
  EXPECT_TRUE(returned);
}

// A clock passed to the delay times it; another clock is neither asked nor
// heeded.
TEST(Delay, WaitsOnTheClockItIsGiven) {
  FakeClock other, given;
  std::atomic<bool> returned{false};
  ThreadHandle h = StartThread([&] {
    Delay(90s, given);
    returned = true;
  });
  ASSERT_TRUE(given.WaitForPendingTimers(1, 10s));
  EXPECT_EQ(given.Requested(), std::vector<std::chrono::nanoseconds>{90s});
  other.Advance(90s);
  EXPECT_TRUE(Ping(h)) << "another clock ended the wait";
  EXPECT_FALSE(returned);
  given.Advance(90s);
  ASSERT_TRUE(JoinThread(h, 10s));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(other.Requested().empty());
}

TEST(PumpingDelay, EndsWithoutATimerByMeasuringTheClock) {
  FakeClock clock;
  clock.FailTimers(true);
  std::atomic<bool> started{false}, returned{false};
  ThreadHandle h = StartThread([&] {
    started = true;
    PumpingDelay(1, kDelaySeconds, clock);
    returned = true;
  });
  ASSERT_TRUE(WaitFor(started));
  EXPECT_TRUE(Ping(h)) << "the wait ended before its time";
  EXPECT_FALSE(returned);
  clock.Advance(1s);
  ASSERT_TRUE(JoinThread(h, 10s));
  EXPECT_TRUE(returned);
}

namespace {

// Real time, but every timer breaks: its descriptor reports a hang-up and
// never fires, as a failed wait would.
class BrokenTimerClock final : public Clock {
 public:
  text::DateTime LocalNow() override { return {}; }
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Timer> StartTimer(std::chrono::nanoseconds) override {
    struct HungUp final : Timer {
      int fds[2] = {-1, -1};
      HungUp() {
        if (pipe(fds) == 0) close(fds[1]);
      }
      ~HungUp() override { close(fds[0]); }
      int Fd() const override { return fds[0]; }
    };
    return std::make_unique<HungUp>();
  }
};

}  // namespace

TEST(PumpingDelay, EndsAfterTheIntervalWhenTheTimerBreaks) {
  BrokenTimerClock clock;
  std::atomic<bool> returned{false};
  Ms elapsed{};
  ThreadHandle h = StartThread([&] {
    auto start = std::chrono::steady_clock::now();
    PumpingDelay(100, kDelayMilliseconds, clock);
    elapsed = std::chrono::steady_clock::now() - start;
    returned = true;
  });
  bool joined = JoinThread(h, 10s);
  if (!joined) EndThread(h);
  ASSERT_TRUE(joined) << "the delay did not end";
  EXPECT_TRUE(returned);
  EXPECT_GE(elapsed.count(), 100.0);
}

// The fake clock holds the delay until the pump has been seen to run again
// and again and a message has been dispatched, so no real time can run out
// first.
TEST(PumpingDelay, OnTheMainThreadRunsThePumpAndEnds) {
  FakeClock clock;
  std::atomic<int> pumped{0};
  SetThreadEventPump([&] { ++pumped; });
  std::atomic<bool> dispatched{false};
  ThreadHandle self = CurrentThread();
  std::thread driver([&] {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (pumped < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (PostThreadMessage(self, [&] { dispatched = true; })) WaitFor(dispatched);
    clock.Advance(150ms);  // ends the delay whatever happened above
  });
  PumpingDelay(150, kDelayMilliseconds, clock);
  driver.join();
  SetThreadEventPump(nullptr);
  std::printf("main-thread delay: pump ran %d times\n", pumped.load());
  EXPECT_GE(pumped.load(), 5);
  EXPECT_TRUE(dispatched);
  EXPECT_EQ(clock.Requested(), std::vector<std::chrono::nanoseconds>{150ms});
}
