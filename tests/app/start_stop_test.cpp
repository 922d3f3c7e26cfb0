// The start/stop button against the monitor's fakes: the two branches, the
// worker's own stop after a rejected pair, and Stop in every phase of a
// worker, after which the old worker changes nothing. The test thread stands
// in for the window thread.
#include <gtest/gtest.h>

#include <random>

#include "app/StartStop.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "tests/support/MonitorWorld.h"

using namespace platform;
using namespace std::chrono_literals;
using monitor::AlertFlag;
using monitor::WorkerThread;
using testing_support::FakeUi;
using testing_support::MonitorWorld;
using testing_support::V1TickerBody;
using text::FromUtf8;
namespace controls = monitor::controls;

namespace {

// The labels that an alert colours.
const std::string_view kLabels[] = {controls::标签_下跌至, controls::标签_上涨至,
                                    controls::标签_实时价格};

class StartStop : public ::testing::Test {
 protected:
  StartStop() {
    world.context.startStop = [this] { app::OnStartStopClicked(world.context); };
  }
  void TearDown() override { EXPECT_EQ(EndAllThreads(10s), 0); }

  void Click() { app::OnStartStopClicked(world.context); }
  text::Text Button() { return world.ui.GetText(controls::按钮1, kPropButtonCaption); }
  text::Text Status() { return world.ui.StatusText(controls::状态条1, 1); }
  std::int64_t Colour(std::string_view label) { return world.ui.GetInt(label, kPropBackColor); }

  // The quiet state that Stop leaves, whatever the worker was doing.
  void ExpectQuiet() {
    EXPECT_EQ(Button(), FromUtf8(u8"启动"));
    EXPECT_EQ(Status(), FromUtf8(u8"就绪"));
    EXPECT_FALSE(world.sound.Playing());
    EXPECT_EQ(AlertFlag, 0);
    EXPECT_EQ(world.ui.GetInt(controls::主窗口, kPropAlwaysOnTop), 0);
    EXPECT_EQ(world.ui.GetInt(controls::主窗口, kPropKeepTitleActive), 0);
    EXPECT_EQ(world.ui.GetInt(controls::主窗口, kPropAllWorkspaces), 0);
    for (std::string_view label : kLabels) {
      EXPECT_EQ(Colour(label), kDefaultColor) << label;
    }
  }
  // After Stop the old worker is gone and makes no further write, whatever
  // time passes.
  void ExpectGoneForGood(ThreadHandle old) {
    ASSERT_TRUE(JoinThread(old, 10s));
    std::size_t writes = world.ui.WritesBy(old);
    std::size_t requests = world.ticker.Urls().size();
    world.clock.Advance(5s);
    EXPECT_EQ(world.ui.WritesBy(old), writes);
    EXPECT_EQ(world.ticker.Urls().size(), requests);
  }

  MonitorWorld world;
};

TEST_F(StartStop, StartThenStopPassThroughTheStates) {
  world.ticker.SetDefault(V1TickerBody("\"6.5\""));
  Click();
  EXPECT_EQ(Button(), FromUtf8(u8"停止"));
  EXPECT_EQ(Status(), FromUtf8(u8"正在预警..."));
  const ThreadHandle worker = WorkerThread;
  ASSERT_NE(worker, 0u);
  ASSERT_TRUE(world.WaitForDelays(1));
  EXPECT_EQ(world.ticker.Urls().size(), 1u);

  world.ui.ClearWrites();
  Click();
  using Write = FakeUi::Write;
  const auto colour = [](std::string_view label) {
    return Write{std::string(label), kPropBackColor, -1, {}, kDefaultColor};
  };
  const std::vector<Write> resets = {
      {std::string(controls::按钮1), kPropButtonCaption, -1, FromUtf8(u8"启动"), 0},
      {std::string(controls::状态条1), -1, 1, FromUtf8(u8"就绪"), 0},
      {std::string(controls::主窗口), kPropAlwaysOnTop, -1, {}, 0},
      {std::string(controls::主窗口), kPropAllWorkspaces, -1, {}, 0},
      {std::string(controls::主窗口), kPropKeepTitleActive, -1, {}, 0},
      colour(controls::标签_下跌至),
      colour(controls::标签_上涨至),
      colour(controls::标签_实时价格),
  };
  EXPECT_EQ(world.ui.Writes(), resets);
  ExpectQuiet();
  EXPECT_EQ(WorkerThread, worker) << "the handle stays until the next Start";
  ExpectGoneForGood(worker);
  // The caption and the label keep the last price.
  EXPECT_EQ(world.ui.GetText(controls::标签_实时价格, kPropCaption), "$6.5");
  EXPECT_EQ(world.ui.GetText(controls::主窗口, kPropCaption), FromUtf8(u8"预警窗口 $6.5"));
}

TEST_F(StartStop, StartAfterStopGivesAFreshWorker) {
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  Click();
  const ThreadHandle first = WorkerThread;
  ASSERT_TRUE(world.WaitForDelays(1));
  Click();
  ExpectGoneForGood(first);
  std::size_t before = world.ticker.Urls().size();
  Click();
  EXPECT_NE(WorkerThread, first);
  ASSERT_TRUE(world.ticker.WaitForRequests(before + 1, 10s)) << "the new worker polls at once";
  EXPECT_EQ(Button(), FromUtf8(u8"停止"));
}

TEST_F(StartStop, RejectedPairEndsInIdleAndANewStartPollsAgain) {
  world.ticker.Queue(R"({"error_code":1007})");
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  std::atomic<int> boxes{0};
  world.ui.OnMessageBox([&](const text::Text&, int, const text::Text&) { return ++boxes, 1; });
  world.sound.Play("playing before", -1);  // Stop silences whatever plays
  Click();
  const ThreadHandle worker = WorkerThread;
  ASSERT_TRUE(JoinThread(worker, 10s)) << "the worker ended itself";
  EXPECT_EQ(boxes, 1);
  ExpectQuiet();
  EXPECT_EQ(world.ui.Boxes(), std::vector<std::string>{FromUtf8(u8"货币对填写错误！")});
  ExpectGoneForGood(worker);
  EXPECT_EQ(world.ticker.Urls().size(), 1u);

  Click();
  EXPECT_NE(WorkerThread, worker);
  ASSERT_TRUE(world.WaitForDelays(1));
  EXPECT_EQ(world.ticker.Urls().size(), 2u);
  EXPECT_EQ(Button(), FromUtf8(u8"停止"));
}

// Stop reaches the worker wherever it waits, at once, and the window ends
// quiet: in its delay, in a request that does not come back, in the box of
// a rejected pair (the box goes with it), and during the alert.
TEST_F(StartStop, StopInEveryPhase) {
  struct Row {
    const char* name;
    std::function<void(MonitorWorld&)> setUp;
    std::function<bool(MonitorWorld&)> reached;
  } rows[] = {
      {"delay", [](MonitorWorld& w) { w.ticker.SetDefault(V1TickerBody("\"6\"")); },
       [](MonitorWorld& w) { return w.WaitForDelays(1); }},
      {"stalled request", [](MonitorWorld& w) { w.ticker.Hold(); },
       [](MonitorWorld& w) { return w.ticker.WaitForWaiting(1, 10s); }},
      {"error box",
       [](MonitorWorld& w) {
         w.ticker.SetDefault("error");
         w.ui.OnMessageBox([](const text::Text&, int, const text::Text&) {
           std::mutex m;
           std::condition_variable_any cv;
           std::unique_lock lock(m);
           cv.wait(lock, CurrentStopToken(), [] { return false; });
           return 1;
         });
       },
       [](MonitorWorld& w) {
         for (int i = 0; i < 1000 && w.ui.Boxes().empty(); ++i) std::this_thread::sleep_for(10ms);
         return !w.ui.Boxes().empty();
       }},
      {"alert", [](MonitorWorld& w) { w.ticker.SetDefault(V1TickerBody("\"8\"")); },
       [](MonitorWorld& w) { return w.WaitForDelays(1) && w.sound.Playing(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MonitorWorld w;
    w.context.startStop = [&w] { app::OnStartStopClicked(w.context); };
    row.setUp(w);
    app::OnStartStopClicked(w.context);
    const ThreadHandle worker = WorkerThread;
    ASSERT_TRUE(row.reached(w));
    const auto t0 = std::chrono::steady_clock::now();
    app::OnStartStopClicked(w.context);
    ASSERT_TRUE(JoinThread(worker, 10s));
    std::cout
        << "  " << row.name << ": worker gone "
        << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()
        << " ms after Stop\n";
    w.ticker.Release();
    std::size_t writes = w.ui.WritesBy(worker);
    w.clock.Advance(5s);
    EXPECT_EQ(w.ui.WritesBy(worker), writes);
    EXPECT_EQ(w.ui.GetText(controls::按钮1, kPropButtonCaption), FromUtf8(u8"启动"));
    EXPECT_EQ(w.ui.StatusText(controls::状态条1, 1), FromUtf8(u8"就绪"));
    EXPECT_FALSE(w.sound.Playing());
    EXPECT_EQ(AlertFlag, 0);
    EXPECT_EQ(w.ui.GetInt(controls::主窗口, kPropAlwaysOnTop), 0);
    for (std::string_view label : kLabels)
      EXPECT_EQ(w.ui.GetInt(label, kPropBackColor), kDefaultColor) << label;
    EXPECT_FALSE(w.notifier.Up());
    EXPECT_EQ(w.notifier.Notes().size(), std::string_view(row.name) == "alert" ? 1u : 0u);
  }
}

// Stop at random instants of the flashing, while another thread keeps the
// seconds going: no label stays coloured, nothing plays, and the old worker
// writes nothing afterwards.
TEST_F(StartStop, StopAtRandomInstantsOfTheFlashing) {
  std::mt19937 random(20261212);
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    MonitorWorld w;
    w.ticker.SetDefault(V1TickerBody(run % 2 ? "\"8\"" : "\"4\""));
    app::OnStartStopClicked(w.context);
    const ThreadHandle worker = WorkerThread;
    ASSERT_TRUE(w.WaitForDelays(1));
    std::atomic<bool> done{false};
    std::thread seconds([&] {
      while (!done) {
        w.clock.Advance(1s);
        std::this_thread::yield();
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    app::OnStartStopClicked(w.context);
    ASSERT_TRUE(JoinThread(worker, 10s));
    done = true;
    seconds.join();
    std::size_t writes = w.ui.WritesBy(worker);
    w.clock.Advance(3s);
    EXPECT_EQ(w.ui.WritesBy(worker), writes);
    EXPECT_FALSE(w.sound.Playing());
    EXPECT_EQ(AlertFlag, 0);
    for (std::string_view label : kLabels)
      EXPECT_EQ(w.ui.GetInt(label, kPropBackColor), kDefaultColor) << label;
    EXPECT_EQ(w.notifier.Notes().size(), 1u);
    EXPECT_FALSE(w.notifier.Up());
  }
}

// One note per alert, whatever time passes while it flashes; Stop takes it
// down; a run that never reaches a threshold puts none up.
TEST_F(StartStop, OneNotePerAlertTakenDownOnStop) {
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  Click();
  ASSERT_TRUE(world.WaitForDelays(1));
  for (int second = 0; second < 3; ++second) ASSERT_TRUE(world.NextSecond());
  EXPECT_TRUE(world.notifier.Notes().empty());
  Click();
  EXPECT_TRUE(world.notifier.Notes().empty());

  world.ticker.SetDefault(V1TickerBody("\"8\""));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const std::size_t delays = world.clock.RequestCount();
    Click();
    ASSERT_TRUE(world.WaitForDelays(delays + 1));
    for (int second = 0; second < 3; ++second) ASSERT_TRUE(world.NextSecond());
    EXPECT_EQ(world.notifier.Notes().size(), static_cast<std::size_t>(run));
    EXPECT_TRUE(world.notifier.Up());
    EXPECT_EQ(world.notifier.Notes().back().title, FromUtf8(u8"价格上涨提醒"));
    const ThreadHandle worker = WorkerThread;
    Click();
    ASSERT_TRUE(JoinThread(worker, 10s));
    EXPECT_FALSE(world.notifier.Up());
  }
}

// A worker thread that cannot be made leaves the window idle instead of
// showing a run that never polls.
TEST_F(StartStop, NoThreadNoRun) {
  world.context.startThread = [](std::function<void()>) { return platform::ThreadHandle{0}; };
  const ThreadHandle before = WorkerThread;
  world.ui.ClearWrites();
  testing::internal::CaptureStderr();
  Click();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zantrel: the worker thread could not be started\n");
  EXPECT_TRUE(world.ui.Writes().empty());
  EXPECT_EQ(Button(), FromUtf8(u8"启动"));
  EXPECT_EQ(WorkerThread, before);
  world.context.startThread = platform::StartThread;
  Click();
  EXPECT_EQ(Button(), FromUtf8(u8"停止"));
  EXPECT_TRUE(world.ticker.WaitForRequests(1, 10s));
}

// Start and Stop within milliseconds, many times: one worker at a time, the
// ended ones all leave.
TEST_F(StartStop, FastRepeatedClicksKeepOneWorker) {
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  std::vector<ThreadHandle> started;
  for (int i = 0; i < 40; ++i) {
    Click();
    started.push_back(WorkerThread);
    Click();
  }
  Click();
  ASSERT_EQ(Button(), FromUtf8(u8"停止"));
  for (ThreadHandle h : started) EXPECT_TRUE(JoinThread(h, 10s));
  EXPECT_FALSE(JoinThread(WorkerThread, 0ms)) << "the last one runs";
  Click();
  ExpectQuiet();
  EXPECT_TRUE(JoinThread(WorkerThread, 10s));
}

}  // namespace
