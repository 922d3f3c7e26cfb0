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

// One worker run: its route, and the trouble its status bar part shows.
struct Run {
  TickerRoute route{WebFetchOnce, SystemMillis};
  text::Text shown;

  text::Bytes Fetch(platform::Ui& ui, const std::atomic<std::int32_t>& alerting,
                    std::string_view url) {
    text::Bytes answer = route.Fetch(url);
    const text::Text& trouble = route.Trouble();
    if (alerting != 0) return answer;  // the alert's text matters more
    if (!trouble.empty() && trouble != shown) {
      ui.SetStatusText(controls::状态条1, 1, trouble);
      shown = trouble;
    } else if (trouble.empty() && !shown.empty()) {
      ui.SetStatusText(controls::状态条1, 1, gbk::kWatching);
      shown.clear();
    }
    return answer;
  }
};

struct Runs {
  std::mutex mutex;
  platform::ThreadHandle worker = 0;
  std::shared_ptr<Run> run;

  std::shared_ptr<Run> ForCaller() {
    std::lock_guard lock(mutex);
    const platform::ThreadHandle caller = platform::CurrentThread();
    if (!run || worker != caller) {
      worker = caller;
      run = std::make_shared<Run>();
    }
    return run;
  }
};

}  // namespace

TickerSource WebTickerSource(platform::Ui& ui, const std::atomic<std::int32_t>& alerting) {
  auto runs = std::make_shared<Runs>();
  return [runs, &ui, &alerting](std::string_view url) {
    return runs->ForCaller()->Fetch(ui, alerting, url);
  };
}

text::Text InRunDirectory(const Context& context, std::string_view gbkName) {
  text::Text path = context.runDirectory;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(gbkName);
  return path;
}

}  // namespace monitor
