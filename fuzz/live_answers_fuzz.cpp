// The readers of the exchange's current answers on any bytes: the ticker and
// the instrument list read from the same input, then a contract chosen for
// every period, with and without the time now. Nothing may crash or run
// past the sanitizers; what comes out must come from the input and keep its
// promises.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "monitor/Contracts.h"
#include "monitor/LiveAnswers.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "live_answers_fuzz: broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace live = monitor::live;

  const live::Ticker ticker = live::ReadTicker(input);
  Check(ticker.envelope.readable || (ticker.last.empty() && !ticker.ts),
        "an unreadable ticker answer gave a price");
  Check(!ticker.ts || *ticker.ts >= 0, "a negative time");

  const live::InstrumentList list = live::ReadInstruments(input);
  Check(list.envelope.readable == ticker.envelope.readable,
        "the two readers disagree on the bytes");
  Check(list.envelope.readable || list.rows.empty(), "rows from an unreadable answer");
  for (std::string_view family : {"BTC-USD", ""}) {
    for (std::string_view period : {"this_week", "next_week", "quarter", "next_quarter", ""}) {
      for (std::int64_t now : {std::int64_t{0}, std::int64_t{1734681600000}}) {
        const auto chosen = live::ChooseContract(list.rows, family, period, now);
        if (!chosen) continue;
        Check((chosen->state == "live" || chosen->state == "preopen") && !chosen->instId.empty(),
              "a contract that is neither live nor about to open");
        Check(live::OfFamily(*chosen, family), "a contract of another family");
        Check(chosen->expTime && *chosen->expTime > now, "an expired contract chosen");
        const auto earliest = live::EarliestExpiry(list.rows, family);
        Check(earliest && *earliest <= *chosen->expTime, "a contract before the earliest");
      }
    }
  }
  return 0;
}
