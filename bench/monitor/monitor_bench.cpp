// What the worker's waits and the alert log cost: processor time used by a
// one-second delay, and the time of one line insert into a large log.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "json/JsonObject.h"
#include "monitor/PumpingDelay.h"
#include "monitor/Ticker.h"
#include "monitor/TickerRoute.h"
#include "platform/clock/Clock.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

using namespace monitor;

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One-second delays on a worker, as the monitor makes them; reports the
// worker's processor time per delay.
void BM_IdleDelayOneSecond(benchmark::State& state) {
  const std::unique_ptr<platform::Clock> clock = platform::MakeSystemClock();
  double cpu = 0;
  for (auto _ : state) {
    double used = 0;
    platform::ThreadHandle h = platform::StartThread([&] {
      double start = ThreadCpuSeconds();
      PumpingDelay(1, kDelaySeconds, *clock);
      used = ThreadCpuSeconds() - start;
    });
    platform::JoinThread(h, std::chrono::seconds(5));
    cpu += used;
  }
  state.counters["cpu_us_per_delay"] =
      benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleDelayOneSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One alert line inserted at the top of a log of the given size, with the
// temporary file, both fsyncs and the rename. The log is written afresh
// before each insert (outside the timing), so every insert meets the size
// named.
void BM_InsertLine(benchmark::State& state) {
  char pattern[] = "/tmp/zantrel-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/Warning.txt";
  std::string content;
  for (std::int64_t n = 0; n < state.range(0); n += 120) content += std::string(118, 'x') + "\r\n";
  text::Text log = platform::FromFsPath(path);
  std::string line(118, 'y');
  for (auto _ : state) {
    state.PauseTiming();
    // On disk before the insert: the file system would otherwise write the
    // fresh log's data at the insert's fsync.
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(content.data(), 1, content.size(), out);
      std::fflush(out);
      fsync(fileno(out));
      std::fclose(out);
    }
    state.ResumeTiming();
    platform::File file = platform::File::OpenForUpdate(log);
    if (!file || !file.InsertLine(line)) state.SkipWithError("insert failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InsertLine)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One poll's answer as the worker gets and reads it, without the network:
// the old service's answer passed through and read by the worker (0); the
// current API's spot ticker (1) and futures ticker, its contract already
// chosen (2), each read into its price by the route.
void BM_RouteAndRead(benchmark::State& state) {
  const std::string v1 = R"({"date":"1700000000","ticker":{"buy":"33.09","high":"34",)"
                         R"("last":"33.10","low":"32","sell":"33.11","vol":"1200.5"}})";
  const std::string v5 =
      R"({"code":"0","msg":"","data":[{"instType":"SPOT","instId":"BTC-USDT","last":"43210.5",)"
      R"("lastSz":"0.001","askPx":"43210.6","askSz":"1.2","bidPx":"43210.4","bidSz":"0.8",)"
      R"("open24h":"42000","high24h":"43500","low24h":"41800","volCcy24h":"1234567.8",)"
      R"("vol24h":"29.1","ts":"1700000000123","sodUtc0":"42100","sodUtc8":"42050"}]})";
  const std::string list =
      R"({"code":"0","msg":"","data":[{"instId":"BTC-USD-990327","alias":"quarter",)"
      R"("expTime":"4078281600000","state":"live"}]})";
  const auto answer = [](int status, const std::string& body) {
    return WebAnswer{text::Bytes(body.begin(), body.end()), {http::Failure::kNone, status}};
  };
  const int path = static_cast<int>(state.range(0));
  TickerRoute route(
      [&](std::string_view url) {
        if (url.find("okex") != std::string_view::npos)
          return path == 0 ? answer(200, v1) : answer(404, "Not Found");
        if (url.find("instruments") != std::string_view::npos) return answer(200, list);
        return answer(200, v5);
      },
      [] { return std::int64_t{1700000000000}; });
  const TickerRequest request =
      path == 2 ? FuturesTicker("btc_usd", "quarter") : SpotTicker("btc_usdt");
  json::JsonObject json;
  for (auto _ : state) {
    TickerAnswer answer = route.Fetch(request);
    text::Text price = answer.kind == TickerAnswer::Kind::kBody ? ReadLastPrice(json, answer.body)
                                                                : std::move(answer.price);
    benchmark::DoNotOptimize(price);
  }
}
BENCHMARK(BM_RouteAndRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
