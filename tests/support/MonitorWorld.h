#pragma once
// The monitor's surroundings for a test: the main window's controls as the
// program sets them up, in a FakeUi; a player; a notifier; a clock that stands still
// until the test moves it; a run directory of its own; and a ticker source
// that answers from a script; a data directory of its own, and a console that
// records what the monitor tells the user. Header-only: tests that use it link the
// monitor layer themselves.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/Context.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "platform/sys/Console.h"
#include "platform/sys/RunDir.h"
#include "platform/sys/UserDirs.h"
#include "platform/thread/Thread.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeNotifier.h"
#include "tests/support/FakeSound.h"
#include "tests/support/FakeTicker.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempDir.h"

namespace testing_support {

class MonitorWorld {
 public:
  MonitorWorld() {
    namespace controls = monitor::controls;
    monitor::AlertFlag = 0;
    ui.SetItems(controls::组合框_类型,
                {text::FromUtf8(u8"币币交易"), "this_week", "next_week", "quarter"});
    ui.SetInt(controls::组合框_类型, platform::kPropSelection, 3);
    ui.SetText(controls::按钮1, platform::kPropButtonCaption, text::FromUtf8(u8"启动"));
    ui.SetText(controls::编辑框_货币对, platform::kPropCaption, "eos_usd");
    ui.SetText(controls::编辑框_上涨至, platform::kPropCaption, "7");
    ui.SetText(controls::编辑框_下跌至, platform::kPropCaption, "5");
    ui.SetText(controls::标签_实时价格, platform::kPropCaption, "null");
    ui.ClearWrites();
  }
  ~MonitorWorld() {
    platform::EndAllThreads(std::chrono::seconds(10));
    monitor::AlertFlag = 0;
  }
  MonitorWorld(const MonitorWorld&) = delete;
  MonitorWorld& operator=(const MonitorWorld&) = delete;

  std::string LogPath() const { return dir / "Warning.txt"; }
  // The log in the data directory, for a run directory that takes no files.
  std::string DataLogPath() const { return dataHome / "zantrel/Warning.txt"; }

  // The lines the monitor told the user, in order.
  std::vector<std::string> Told() const {
    std::lock_guard lock(toldMutex_);
    return told_;
  }

  // Lets the worker's running one-second delay pass and waits until it
  // sleeps in its next delay. False when no next delay came.
  bool NextSecond() {
    std::size_t before = clock.RequestCount();
    clock.Advance(std::chrono::seconds(1));
    return WaitForDelays(before + 1);
  }
  // Waits until the worker has asked for `count` delays in all and sleeps.
  bool WaitForDelays(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return clock.WaitForTimerRequests(count, timeout);
  }

  FakeUi ui;
  FakeSound sound;
  FakeNotifier notifier;
  FakeClock clock{{2024, 3, 5, 9, 7, 5}};
  ::TempDir dir;
  ::TempDir dataHome;
  FakeTicker ticker;

 private:
  mutable std::mutex toldMutex_;
  std::vector<std::string> told_;

 public:
  platform::Console console{[this](std::string_view line) {
    std::lock_guard lock(toldMutex_);
    told_.emplace_back(line);
  }};
  monitor::Context context{ui,
                           sound,
                           clock,
                           platform::FromFsPath(dir.Path()),
                           [this](const monitor::TickerRequest& r) { return ticker.Fetch(r); },
                           {},
                           platform::StartThread,
                           notifier,
                           {dataHome.Path(), "/nonexistent-home", [] { return std::string(); }},
                           console};
};

}  // namespace testing_support
