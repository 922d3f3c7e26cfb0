// The worker's read of a ticker answer on any bytes: the answer parsed (run
// as script) in the script engine, "ticker.last" taken out and written back
// as JSON. One object reads every answer, as the worker's does, with a time
// budget and heap cap of its own: every read must end within its budget, and
// a known answer read next must give its price, with no engine left behind.
// Where the read without the engine takes the answer, it must give the
// engine's text byte for byte.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "json/JsonObject.h"
#include "monitor/Ticker.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fuzzed answers run with a short budget, so that endless scripts cost
// little; the heap cap stays well below the fuzzer's memory limit even with
// two engines alive (the answer's and its member's). The known answer gets a
// budget that a busy machine cannot exhaust: its read must not fail for time.
constexpr std::chrono::milliseconds kFuzzBudget(100);
constexpr std::chrono::milliseconds kKnownBudget(30000);
constexpr std::size_t kHeapCap = std::size_t{24} << 20;
// A read makes a few engine calls, each with its budget, and a call may run
// past its budget by a little; a read that takes this long did not end.
constexpr auto kReadBound = std::chrono::seconds(30);

// The budget of the engines made next (the object makes one per Parse).
std::chrono::milliseconds gBudget = kFuzzBudget;

constexpr std::string_view kKnownAnswer =
    R"({"date":"1700000000","ticker":{"buy":"33.09","high":"34","last":"33.10","low":"32"}})";

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ticker_read_fuzz: broken: %s\n", what);
  std::abort();
}

json::JsonObject& Reader() {
  static json::JsonObject reader(
      [] { return platform::CreateScriptEngine(platform::ScriptLimits{gBudget, kHeapCap}); });
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The worker's answer is the body up to its first zero byte.
  const text::Text answer = text::BytesToText(text::Bytes(data, data + size));
  json::JsonObject& reader = Reader();

  const auto began = Clock::now();
  const text::Text price = monitor::ReadLastPriceByEngine(reader, answer);
  Check(Clock::now() - began < kReadBound, "the read did not end within its budget");
  Check(price.find('\0') == text::Text::npos, "a zero byte in the price");
  Check(platform::LiveScriptHeaps() <= 1, "an engine outlived the read");
  if (const auto quick = monitor::QuickLastPrice(answer))
    Check(*quick == price, "the read without the engine differs from the engine's");

  gBudget = kKnownBudget;
  const text::Text known = monitor::ReadLastPriceByEngine(reader, kKnownAnswer);
  gBudget = kFuzzBudget;
  Check(known == "33.1", "the known answer read wrong after this one");
  Check(platform::LiveScriptHeaps() == 1, "engines left after the known answer");
  return 0;
}
