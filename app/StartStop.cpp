#include "app/StartStop.h"

#include <cstdio>

#include "app/Texts.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "monitor/Texts.h"
#include "monitor/Worker.h"

namespace app {
namespace {

namespace controls = monitor::controls;

void Start(const monitor::Context& context) {
  platform::Ui& ui = context.ui;
  platform::ThreadHandle worker =
      context.startThread([&context] { monitor::MonitorWorker(context); });
  if (worker == 0) {
    // Showing "running" with nothing running would promise prices that
    // never come: the window stays idle, and a click tries again.
    std::fprintf(stderr, "zantrel: the worker thread could not be started\n");
    return;
  }
  monitor::WorkerThread = worker;
  ui.SetText(controls::按钮1, platform::kPropButtonCaption, gbk::kStop);
  ui.SetStatusText(controls::状态条1, 1, monitor::gbk::kWatching);
}

void Stop(const monitor::Context& context) {
  platform::Ui& ui = context.ui;
  const platform::ThreadHandle worker = monitor::WorkerThread;
  // The worker is ended first: whatever it still sends (a price, a flash
  // step, the alert sound) is dropped from now on, so nothing it does can
  // undo the resets below. A branch that runs on the worker itself (where
  // the window services run the caller's function in place) ends it last,
  // since ending itself leaves at once.
  const bool onWorker = worker == platform::CurrentThread();
  if (!onWorker) platform::EndThread(worker);
  ui.SetText(controls::按钮1, platform::kPropButtonCaption, gbk::kStart);
  context.sound.Stop();
  ui.SetStatusText(controls::状态条1, 1, gbk::kReady);
  monitor::AlertFlag = 0;
  ui.SetInt(controls::主窗口, platform::kPropAlwaysOnTop, 0);
  ui.SetInt(controls::主窗口, platform::kPropAllWorkspaces, 0);
  ui.SetInt(controls::主窗口, platform::kPropKeepTitleActive, 0);
  ui.SetInt(controls::标签_下跌至, platform::kPropBackColor, platform::kDefaultColor);
  ui.SetInt(controls::标签_上涨至, platform::kPropBackColor, platform::kDefaultColor);
  ui.SetInt(controls::标签_实时价格, platform::kPropBackColor, platform::kDefaultColor);
  // The desktop note last: whatever the desktop does, the window is quiet
  // first.
  context.notifier.Withdraw();
  if (onWorker) platform::EndThread(worker);
}

}  // namespace

void OnStartStopClicked(const monitor::Context& context) {
  // The caption is the only record of the state. Both branches run whole on
  // the window thread, so a click and the worker's own stop never interleave.
  context.ui.RunOnWindowThread([&context] {
    text::Text caption = context.ui.GetText(controls::按钮1, platform::kPropButtonCaption);
    if (caption == gbk::kStart) {
      Start(context);
    } else {
      Stop(context);
    }
  });
  // A worker that stopped itself leaves here.
  platform::CheckEnd();
}

}  // namespace app
