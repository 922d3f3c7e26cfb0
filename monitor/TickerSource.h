#pragma once
// What the worker asks for each second, and what it gets back.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/text/Text.h"

namespace monitor {

enum class Market { kSpot, kFutures };

// One poll's request: the old service's ticker URL as the worker builds it,
// with what it was built from.
struct TickerRequest {
  text::Text url;
  Market market = Market::kSpot;
  text::Text pair;          // as typed
  text::Text contractType;  // the futures period as listed ("this_week"); empty for spot
};

struct TickerAnswer {
  enum class Kind {
    kBody,         // the old service's answer, for the worker to read
    kPrice,        // a price from the exchange's current API
    kUnknownPair,  // the exchange does not know the pair (or its period)
    kNoPrice,      // no price this time; `why` says why
  };
  Kind kind = Kind::kBody;
  // kBody: the answer up to its first zero byte (empty when the request
  // failed).
  text::Text body;
  // kPrice: the last price as the window shows it, and the exchange's time
  // of it (milliseconds since 1970) when the answer gave one.
  text::Text price;
  std::optional<std::int64_t> timeMs;
  // Why the poll gave no price, for the status bar (GBK): kNoPrice, and a
  // kBody whose request failed.
  text::Text why;

  static TickerAnswer Body(text::Text body) { return {Kind::kBody, std::move(body), {}, {}, {}}; }
};

// Answers one poll. Throws platform::ThreadEnded when the calling worker's
// end is requested.
using TickerSource = std::function<TickerAnswer(const TickerRequest& request)>;

}  // namespace monitor
