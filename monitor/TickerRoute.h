#pragma once
// Where one worker run's ticker answers come from. The worker asks for the
// version 1 ticker at the exchange's old host; the route sends that request
// as it is while that service answers. Once the service is gone (its host
// name does not resolve, or the path answers 404 or 410, after redirects
// too) the route answers the rest of the run from the exchange's current
// public API, each answer turned into the version 1 shape with the price at
// "ticker.last", so the worker reads it the same way. A time-out, a refused
// connection, a TLS failure or a 5xx is a failed poll, not a gone service.
//
// A pair the exchange does not know, a family without live futures or a
// period with no contract gives an answer holding "error" (the worker's
// sign of a rejected pair). Any other refusal of the exchange gives the
// empty answer, as a failed request does; Trouble() then says why.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/WebRequest.h"
#include "monitor/LiveAnswers.h"
#include "platform/text/Text.h"

namespace monitor {

// One answer with how its request went.
struct WebAnswer {
  text::Bytes body;
  http::WebOutcome outcome;
};
using WebFetch = std::function<WebAnswer(std::string_view url)>;
// The time now, in milliseconds since 1970 (UTC).
using WallClock = std::function<std::int64_t()>;

class TickerRoute {
 public:
  TickerRoute(WebFetch fetch, WallClock now);

  // The answer for the worker's version 1 ticker URL.
  text::Bytes Fetch(std::string_view v1Url);

  // True once the old service was found gone.
  bool Live() const { return live_; }
  // Why the last Fetch gave no price to show, in the window's language
  // (GBK); empty when it gave one (or the pair was rejected).
  const text::Text& Trouble() const { return trouble_; }

 private:
  enum class Result { kPrice, kUnknown, kFailed };

  text::Bytes FetchLive(std::string_view v1Url);
  text::Bytes Futures(const std::string& family, std::string_view period);
  Result Relist(const std::string& family, std::string_view period);
  Result LiveTicker(const std::string& instId, text::Bytes* answer);
  // What an answer the exchange could read says: a price to read, an
  // unknown instrument, or a refusal (Trouble() says which).
  Result Judge(const live::Envelope& envelope, int status);
  bool Failed(const WebAnswer& answer);
  void Refused(const live::Envelope& envelope, int status);

  WebFetch fetch_;
  WallClock now_;
  bool live_ = false;
  text::Text trouble_;
  // The contract in use and what it was chosen for.
  std::optional<live::Instrument> contract_;
  std::string contractFamily_;
  std::string contractPeriod_;
  // The instrument last shown, its answer and the exchange's time of it.
  std::string shownId_;
  text::Bytes shown_;
  std::optional<std::int64_t> shownTs_;
};

// The answer the worker takes as a rejected pair.
text::Bytes RejectedPairAnswer();

}  // namespace monitor
