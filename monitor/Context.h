#pragma once
// What the monitor works with: the window, the player, the clock, the run
// directory, where ticker answers come from, the desktop notes, and where
// the user's own data goes with the console that tells about it. The
// program wires one context from the services that the platform's
// Application owns; tests wire fakes. Every member is given: none falls back
// on a service of its own choosing.
// A context outlives every worker that uses it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/TickerSource.h"
#include "platform/clock/Clock.h"
#include "platform/notify/Notifier.h"
#include "platform/sound/Sound.h"
#include "platform/sys/Console.h"
#include "platform/sys/UserDirs.h"
#include "platform/text/Text.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Ui.h"

namespace monitor {

// The program's source: an HTTPS request with the default headers, through
// a TickerRoute made for each worker run (the first call from a new worker
// thread starts a fresh one, which tries the old service again), asking the
// current API at `host` when it is not empty. While requests fail it says
// why in part 1 of `ui`'s status bar, with all the exchange said in the
// part's tooltip, and puts the watching text back with the first good
// answer, naming the host of the prices when that is not the exchange's
// global one; while `alerting` is not 0 the alert's text stays. `ui` and
// `alerting` outlive the source.
TickerSource WebTickerSource(platform::Ui& ui, const std::atomic<std::int32_t>& alerting,
                             std::string host = {});

// The current API's host that the user chose with the environment variable
// ZANTREL_EXCHANGE_HOST (`value`, nullopt when it is not set); empty when
// none was chosen, or when what was set is no host name, which `console`
// then tells.
std::string UserChosenHost(const std::optional<std::string>& value, platform::Console& console);

struct Context {
  platform::Ui& ui;
  platform::Sound& sound;
  platform::Clock& clock;
  text::Text runDirectory;  // GBK, no trailing separator
  TickerSource fetch;
  // The start/stop handler; the worker runs it after the exchange rejected
  // the pair, to stop itself.
  std::function<void()> startStop;
  // Starts the worker's thread; 0 when no thread could be made.
  std::function<platform::ThreadHandle(std::function<void()>)> startThread;
  // The desktop note that goes with an alert.
  platform::Notifier& notifier;
  // Where the user's data directory is, for the alert log when the run
  // directory takes no files (an install for every user); and where the
  // program says so.
  platform::UserEnvironment environment;
  platform::Console& console;
};

// A file in the context's run directory.
text::Text InRunDirectory(const Context& context, std::string_view gbkName);

}  // namespace monitor
