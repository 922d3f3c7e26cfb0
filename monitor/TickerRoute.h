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
// The current API is asked at the host the user chose, or else at the
// exchange's global host (the one its documentation gives, or the older one
// where that name does not resolve); where the global host refuses the
// user's region or address, at the regional hosts in turn, keeping for the
// run the first that answers.
//
// A pair the exchange does not know, a family without contracts or a period
// with no contract gives an answer holding "error" (the worker's sign of a
// rejected pair). Any other refusal of the exchange gives the empty answer,
// as a failed request does; Trouble() then says why.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/WebRequest.h"
#include "monitor/Contracts.h"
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
  // `host`: the current API's host for every request, as the user chose it
  // (ChosenHost); empty: the exchange's own hosts, as above.
  TickerRoute(WebFetch fetch, WallClock now, std::string host = {});

  // The answer for the worker's version 1 ticker URL.
  text::Bytes Fetch(std::string_view v1Url);

  // True once the old service was found gone.
  bool Live() const { return live_; }
  // Why the last Fetch gave no price to show, in the window's language
  // (GBK); empty when it gave one (or the pair was rejected).
  const text::Text& Trouble() const { return trouble_; }
  // All that the exchange said about it, host by host, one a line (GBK);
  // empty when Trouble() says it all.
  const text::Text& TroubleDetail() const { return detail_; }
  // The host that serves the prices when it is not the exchange's global
  // one (a regional host, or one the user chose); empty otherwise.
  std::string_view ServingHost() const;

 private:
  enum class Result { kPrice, kUnknown, kFailed };
  template <class Read>
  struct Reply;

  text::Bytes FetchLive(std::string_view v1Url);
  text::Bytes Futures(const std::string& family, std::string_view period);
  Result Relist(const std::string& family);
  Result LiveTicker(const std::string& instId, text::Bytes* answer);
  // One request of the current API, for `path` (ending in its query's last
  // name and '=') and `value`, at the host that serves this run.
  template <class Read>
  Reply<Read> Ask(std::string_view path, std::string_view value, Read (*read)(std::string_view));
  template <class Read>
  Reply<Read> AskHost(std::string_view host, std::string_view path, std::string_view value,
                      Read (*read)(std::string_view));
  // What an answer the exchange could read says: a price to read, an
  // unknown instrument, or a refusal (Trouble() says which).
  Result Judge(const live::Envelope& envelope, int status, std::string_view host);
  bool Failed(const WebAnswer& answer);
  void Refused(const live::Envelope& envelope, int status, std::string_view host);

  WebFetch fetch_;
  WallClock now_;
  std::string chosenHost_;
  bool live_ = false;
  text::Text trouble_;
  text::Text detail_;
  // Without a chosen host: the global host in use, and the regional host
  // kept for the run once one answered.
  std::string_view global_ = live::kGlobalHosts[0];
  std::string_view regional_;
  // What the hosts asked before the one that answered said, for detail_.
  text::Text refusals_;
  live::ExchangeClock exchangeClock_;
  // The family's contract list as last read, and when (machine time).
  std::string listFamily_;
  std::vector<live::Instrument> rows_;
  std::int64_t listedAt_ = 0;
  std::int64_t listedAtExchange_ = 0;  // the exchange's time then
  bool relist_ = false;                // read it again at the next chance
  // The instrument last shown, its answer and the exchange's time of it.
  std::string shownId_;
  text::Bytes shown_;
  std::optional<std::int64_t> shownTs_;
};

// The answer the worker takes as a rejected pair.
text::Bytes RejectedPairAnswer();

// The host a user typed for the current API ("eea.okx.com"; a leading
// "https://" and a trailing "/" are allowed), in lower case; none, with the
// reason in `why`, when it is not a host name.
std::optional<std::string> ChosenHost(std::string_view typed, std::string* why);

}  // namespace monitor
