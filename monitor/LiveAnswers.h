#pragma once
// The exchange's current public market API (REST, version 5): its request
// paths, and readers of its ticker and instrument-list answers. Every value
// in these answers is a JSON string; a successful answer is
// {"code":"0","msg":"","data":[...]}. The readers take what they need from
// json::Read (no script engine): they run once or twice a poll, on bytes
// from the network. Of a name given twice the last counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::live {

// The exchange's hosts of this API. The global one its documentation gives,
// and the one it gave before, still widely used: asked when the first does
// not resolve.
inline constexpr std::string_view kGlobalHosts[] = {"openapi.okx.com", "www.okx.com"};
// Hosts of separate markets, for users that the global host does not serve
// (registered in the EEA; in the US or Australia), in the order they are
// tried when the global host refuses the user's region or address.
inline constexpr std::string_view kRegionalHosts[] = {"eea.okx.com", "us.okx.com"};
inline constexpr std::string_view kTickerPath = "/api/v5/market/ticker?instId=";
inline constexpr std::string_view kInstrumentsPath =
    "/api/v5/public/instruments?instType=FUTURES&instFamily=";

// Codes of answers that refuse what the user typed: an instrument that does
// not exist, a parameter in error (an unknown family on the contract list),
// and a parameter left empty.
inline constexpr std::string_view kUnknownInstrument = "51001";
inline constexpr std::string_view kParameterError = "51000";
inline constexpr std::string_view kParameterEmpty = "50014";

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
  std::string instFamily;  // empty when missing
  std::string alias;       // empty when empty or missing
  std::string state;
  std::optional<std::int64_t> expTime;   // milliseconds
  std::optional<std::int64_t> listTime;  // milliseconds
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

}  // namespace monitor::live
