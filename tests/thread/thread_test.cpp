// Threads with a cooperative end, and per-thread messages.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/thread/EventFd.h"
#include "platform/thread/Thread.h"

using namespace platform;
using namespace std::chrono_literals;

// The worker reaches CheckEnd about once a millisecond; after EndThread the test expects that call
// to unwind the worker's stack, so Guard's destructor runs, rather than stopping the thread where
// it stands.
TEST(Thread, EndUnwindsAWorkerAtItsNextCheck) {
  std::atomic<int> steps{0};
  std::atomic<bool> unwound{false};
  // Guard sets the flag only from its destructor, so `unwound` turns true only if the routine's
  // frame holding g is unwound.
  struct Guard {
    std::atomic<bool>& flag;
    ~Guard() { flag = true; }
  };
  ThreadHandle h = StartThread([&] {
    Guard g{unwound};
    for (;;) {
      CheckEnd();
      ++steps;
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_NE(h, 0u);
  while (steps < 3) std::this_thread::sleep_for(1ms);
  // Waiting for three steps first makes sure the loop is running, so the end is taken at a
  // CheckEnd and not before the routine starts.
  EndThread(h);
  EXPECT_TRUE(JoinThread(h, 2s));
  EXPECT_TRUE(unwound);
  // With the worker at about one step per millisecond, a count that still rose over the next 20 ms
  // would show it outlived the join.
  int after = steps;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(steps, after);
}

TEST(Thread, AWorkerEndingItselfLeavesAtOnce) {
  std::atomic<bool> afterEnd{false};
  ThreadHandle h = StartThread([&] {
    // Ending the current thread is expected to leave at once, so the store after it must never
    // run.
    EndThread(CurrentThread());
    afterEnd = true;
  });
  EXPECT_TRUE(JoinThread(h, 2s));
  EXPECT_FALSE(afterEnd);
}

TEST(Thread, StopCallbackWakesAWait) {
  std::atomic<bool> woke{false}, waiting{false};
  std::mutex m;
  ThreadHandle h = StartThread([&] {
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    waiting = true;
    // The predicate never holds, so only a stop request on the thread's token can end this wait;
    // the CheckEnd after it then ends the worker so the join succeeds.
    cv.wait(lock, CurrentStopToken(), [] { return false; });
    woke = true;
    CheckEnd();
  });
  while (!waiting) std::this_thread::sleep_for(1ms);
  // The worker holds the mutex until the wait releases it: the wait has begun.
  {
    std::lock_guard inWait(m);
  }
  EndThread(h);
  EXPECT_TRUE(JoinThread(h, 2s));
  EXPECT_TRUE(woke);
}

TEST(Thread, MessagesRunOnTheTargetThreadAndAreDroppedAfterEnd) {
  std::atomic<ThreadHandle> ranOn{0};
  std::atomic<bool> ready{false};
  ThreadHandle h = StartThread([&] {
    ready = true;
    for (;;) {
      pollfd p{MessageFd(), POLLIN, 0};
      // The 10 ms timeout keeps the loop reaching CheckEnd even when no message arrives.
      poll(&p, 1, 10);
      ProcessEvents();
      CheckEnd();
    }
  });
  while (!ready) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(PostThreadMessage(h, [&] { ranOn = CurrentThread(); }));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (ranOn == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ranOn, h);
  EndThread(h);
  // Once the thread is ended, posting to it is expected to fail and return false.
  EXPECT_FALSE(PostThreadMessage(h, [] {}));
  EXPECT_TRUE(JoinThread(h, 2s));
}

TEST(Thread, EndAllJoinsEveryWorker) {
  for (int i = 0; i < 3; ++i) {
    StartThread([] {
      for (;;) {
        CheckEnd();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  EXPECT_EQ(EndAllThreads(2s), 0);
  EndThread(12345678);  // unknown handles are ignored
  // A zero timeout on an unknown handle is expected to report it as joined.
  EXPECT_TRUE(JoinThread(12345678, 0ms));
}

TEST(Thread, AnUnexpectedExceptionEndsTheWorkerWithALine) {
  struct Row {
    const char* name;
    std::function<void()> routine;
    const char* line;
  };
  const Row rows[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); },
       "zantrel: worker ended by an unexpected exception: disk on fire\n"},
      {"other", [] { throw 42; },
       "zantrel: worker ended by an unexpected exception of unknown type\n"},
      {"requested end", [] { EndThread(CurrentThread()); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Capture starts before the thread starts, and the join comes before reading, so the worker's
    // whole line is captured; a requested end must write nothing.
    testing::internal::CaptureStderr();
    ThreadHandle h = StartThread(row.routine);
    bool joined = JoinThread(h, 10s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    EXPECT_TRUE(joined);
  }
}

TEST(EventFd, ReadableFromSignalUntilDrain) {
  auto readable = [](const EventFd& e) {
    pollfd p{e.Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  EventFd e;
  ASSERT_GE(e.Fd(), 0);
  EXPECT_FALSE(readable(e));
  e.Signal();
  e.Signal();
  EXPECT_TRUE(readable(e));
  e.Drain();  // one drain takes every signal
  EXPECT_FALSE(readable(e));
  e.Drain();  // nothing to take: returns at once
  EventFd moved = std::move(e);
  // The moved-from object is left holding -1, and only the new owner still signals.
  EXPECT_EQ(e.Fd(), -1);
  moved.Signal();
  EXPECT_TRUE(readable(moved));
}
