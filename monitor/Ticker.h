#pragma once
// The exchange's public ticker requests (REST, version 1).

#include <optional>
#include <string_view>

#include "json/JsonObject.h"
#include "monitor/TickerSource.h"

namespace monitor {

// The exchange's API host, and the ticker paths with their queries up to
// the first value.
inline constexpr std::string_view kApiHost = "www.okex.com";
inline constexpr std::string_view kSpotPath = "/api/v1/ticker.do?symbol=";
inline constexpr std::string_view kFuturesPath = "/api/v1/future_ticker.do?contract_type=";
inline constexpr std::string_view kFuturesSymbol = "&symbol=";

// The request for the spot ticker of `pair`, and for the futures ticker of
// `pair` and `contractType` ("this_week", "next_week", "quarter"). Pair and
// contract type go into the URL exactly as given: not trimmed, not
// case-folded, not escaped.
TickerRequest SpotTicker(std::string_view pair);
TickerRequest FuturesTicker(std::string_view pair, std::string_view contractType);

// The last price of a ticker answer, as the JSON text of its "ticker.last":
// a number as the script engine writes it, "null", or empty when there is
// none. An answer that QuickLastPrice reads is not run as script and leaves
// `json` as it was; any other answer is parsed into `json`, which keeps it.
text::Text ReadLastPrice(json::JsonObject& json, std::string_view answer);

// The same read without the script engine, for the plain answers where its
// result is known: strict JSON in printable ASCII, a "ticker" object with
// one "last" that is a plain decimal (a string or a number) of at most 15
// significant digits, written without an exponent by the engine. Nothing
// for every other answer, which only the engine reads as it does.
std::optional<text::Text> QuickLastPrice(std::string_view answer);

// A decimal price of the exchange's current API ("43210.50") as the engine
// writes its number ("43210.5"), so that a price reads the same whichever
// service it came from; none when `decimal` is not a number.
std::optional<text::Text> PriceAsShown(std::string_view decimal);

// The read through the script engine alone.
text::Text ReadLastPriceByEngine(json::JsonObject& json, std::string_view answer);

}  // namespace monitor
