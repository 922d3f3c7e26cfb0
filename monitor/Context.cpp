/*
 * Builds the web ticker source and the helpers around the monitor's context. Copies of the
 * function that WebTickerSource returns share one Runs record. Each call asks that record for the
 * calling thread's Run, which is made afresh whenever a different thread calls, so each worker run
 * gets its own TickerRoute and its own record of what the status bar shows. Run::Fetch passes the
 * request to the route, then rewrites the status text and tooltip only when they changed.
 */
#include "monitor/Context.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "http/WebRequest.h"
#include "monitor/Controls.h"
#include "monitor/Texts.h"
#include "monitor/TickerRoute.h"

namespace monitor {
namespace {

WebAnswer WebFetchOnce(std::string_view url) {
  WebAnswer answer;
  http::WebRequestOptions options;
  options.outcome = &answer.outcome;
  answer.body = http::WebRequest(url, options);
  return answer;
}

std::int64_t SystemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One worker run: its route, and the status its bar part shows.
struct Run {
  // The route fetches with one plain HTTPS request per call and reads the machine clock in
  // milliseconds since the epoch.
  explicit Run(std::string host) : route(WebFetchOnce, SystemMillis, std::move(host)) {}

  TickerRoute route;
  // What the run put in the status bar part and its tooltip; empty: the
  // watching text as Start put it, and no tooltip.
  text::Text shown;
  text::Text shownTip;

  TickerAnswer Fetch(platform::Ui& ui, const std::atomic<std::int32_t>& alerting,
                     const TickerRequest& request) {
    TickerAnswer answer = route.Fetch(request);
    if (alerting != 0) return answer;  // the alert's text matters more
    text::Text status = answer.why;
    // A good answer leaves why empty. The status then names the serving host, or stays empty,
    // meaning the plain watching text, when the route names none.
    if (status.empty() && !route.ServingHost().empty()) {
      status = gbk::kWatching;
      status += gbk::kFromHost;
      status += route.ServingHost();
      status += gbk::kFromHostEnd;
    }
    // Comparing with shown keeps repeated polls from rewriting the bar with the same text.
    if (status != shown) {
      ui.SetStatusText(controls::状态条1, 1, status.empty() ? gbk::kWatching : status);
      shown = std::move(status);
    }
    if (route.TroubleDetail() != shownTip) {
      shownTip = route.TroubleDetail();
      ui.SetStatusTip(controls::状态条1, 1, shownTip);
    }
    return answer;
  }
};

struct Runs {
  std::string host;
  std::mutex mutex;
  platform::ThreadHandle worker = 0;
  std::shared_ptr<Run> run;

  std::shared_ptr<Run> ForCaller() {
    std::lock_guard lock(mutex);
    const platform::ThreadHandle caller = platform::CurrentThread();
    // The first call, or a call from a thread other than the last one, replaces the run under the
    // lock. A caller still holding the old shared_ptr keeps that run alive until it lets go.
    if (!run || worker != caller) {
      worker = caller;
      run = std::make_shared<Run>(host);
    }
    return run;
  }
};

}  // namespace

TickerSource WebTickerSource(platform::Ui& ui, const std::atomic<std::int32_t>& alerting,
                             std::string host) {
  auto runs = std::make_shared<Runs>();
  runs->host = std::move(host);
  return [runs, &ui, &alerting](const TickerRequest& request) {
    return runs->ForCaller()->Fetch(ui, alerting, request);
  };
}

std::string UserChosenHost(const std::optional<std::string>& value, platform::Console& console) {
  // An unset value, or one made only of spaces and tabs, counts as no choice and is not reported.
  if (!value || value->find_first_not_of(" \t") == std::string::npos) return {};
  std::string why;
  if (std::optional<std::string> host = ChosenHost(*value, &why)) return *host;
  console.TellOnce("ZANTREL_EXCHANGE_HOST is " + why + "; the exchange's own hosts are asked");
  return {};
}

text::Text InRunDirectory(const Context& context, std::string_view gbkName) {
  text::Text path = context.runDirectory;
  // A separator is added only when missing, so "/run" and "/run/" both give "/run/" followed by
  // the name, and an empty run directory gives "/" followed by the name.
  if (path.empty() || path.back() != '/') path += '/';
  path.append(gbkName);
  return path;
}

}  // namespace monitor
