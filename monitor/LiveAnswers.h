#pragma once
// The exchange's current public market API (REST, version 5): its request
// paths, and readers of its ticker and instrument-list answers. Every value
// in these answers is a JSON string; a successful answer is
// {"code":"0","msg":"","data":[...]}. The readers are plain C++ (no script
// engine): they run once or twice a poll, and on bytes from the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::live {

inline constexpr std::string_view kHost = "www.okx.com";
inline constexpr std::string_view kTickerPath = "/api/v5/market/ticker?instId=";
inline constexpr std::string_view kInstrumentsPath =
    "/api/v5/public/instruments?instType=FUTURES&instFamily=";

// The answer's "code" when the instrument (or family) does not exist.
inline constexpr std::string_view kUnknownInstrument = "51001";

// The top of every answer. `readable` is false when the bytes are not a JSON
// object with a string or number "code".
struct Envelope {
  bool readable = false;
  std::string code;
  std::string msg;
  bool Ok() const { return readable && code == "0"; }
};

struct Ticker {
  Envelope envelope;
  std::string last;                // empty when data[0] has no "last"
  std::optional<std::int64_t> ts;  // milliseconds; none when missing or not a number
};

struct Instrument {
  std::string instId;
  std::string alias;  // empty when empty or missing
  std::string state;
  std::optional<std::int64_t> expTime;  // milliseconds
};

struct InstrumentList {
  Envelope envelope;
  std::vector<Instrument> rows;
};

Ticker ReadTicker(std::string_view answer);
InstrumentList ReadInstruments(std::string_view answer);

// The instrument ID of a spot pair, and the family of a futures pair: ASCII
// letters in capitals, '_' as '-' ("btc_usdt" -> "BTC-USDT").
std::string InstrumentName(std::string_view pair);

// `value` as a query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string QueryEscape(std::string_view value);

// The contract for `period` ("this_week", "next_week", "quarter") among the
// rows whose state is "live" and, when `nowMs` is given, whose expiry is
// still ahead: the row whose alias names the period; where no row's alias
// does and some live rows carry none, by expiry: this_week the earliest,
// next_week the second, quarter the earliest one after those two that
// expires in March, June, September or December (UTC). None when there is
// no such row.
std::optional<Instrument> ChooseContract(const std::vector<Instrument>& rows,
                                         std::string_view period,
                                         std::optional<std::int64_t> nowMs = std::nullopt);

}  // namespace monitor::live
