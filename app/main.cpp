// The program's wiring: the platform's Application makes and owns every
// service, and this hands each of them to the monitor and the main window.

#include <optional>

#include "app/MainWindow.h"
#include "app/StartStop.h"
#include "monitor/Context.h"
#include "monitor/Globals.h"
#include "platform/services/Application.h"
#include "platform/sys/RunDir.h"
#include "platform/sys/UserDirs.h"
#include "platform/thread/Thread.h"

int main() {
  // The context outlives the services, whose end joins the worker that uses
  // it.
  std::optional<monitor::Context> context;
  platform::Application services;
  const std::string host = monitor::UserChosenHost(
      platform::EnvironmentValue("ZANTREL_EXCHANGE_HOST"), services.console());
  context.emplace(
      monitor::Context{services.ui(),
                       services.sound(),
                       services.clock(),
                       platform::RunDirectory(),
                       monitor::WebTickerSource(services.ui(), monitor::AlertFlag, host),
                       {},
                       platform::StartThread,
                       services.notifier(),
                       services.environment(),
                       services.console()});
  context->startStop = [&context] { app::OnStartStopClicked(*context); };
  if (!services.LoadWindow(app::MainWindowDescription(*context))) return 1;
  services.Run();
  return 0;
}
