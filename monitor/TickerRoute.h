#pragma once
// Where one worker run's ticker answers come from. The worker asks for the
// version 1 ticker at the exchange's old host; the route sends that request
// as it is while that service answers, and hands the worker its body. Once
// the service is gone (its host name does not resolve, or the path answers
// 404 or 410, after redirects too) the route answers the rest of the run
// from the exchange's current public API, by the market, pair and period the
// request was made of: a price, an unknown pair, or no price and why. A
// time-out, a refused connection, a TLS failure or a 5xx is a failed poll,
// not a gone service.
//
// The current API is asked at the host the user chose, or else at the
// exchange's global host (the one its documentation gives, or the older one
// where that name does not resolve); where the global host refuses the
// user's region or address, at the regional hosts in turn, keeping for the
// run the first that answers.
//
// A pair the exchange does not know, a family without contracts or a period
// with no contract is an unknown pair. Any other refusal of the exchange is
// no price, and the answer says why.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/WebRequest.h"
#include "monitor/Contracts.h"
#include "monitor/LiveAnswers.h"
#include "monitor/TickerSource.h"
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

  // The answer to one poll.
  TickerAnswer Fetch(const TickerRequest& request);

  // True once the old service was found gone.
  bool Live() const { return live_; }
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

  TickerAnswer FetchLive(const TickerRequest& request);
  TickerAnswer Futures(const std::string& family, std::string_view period);
  Result Relist(const std::string& family);
  Result LiveTicker(const std::string& instId, TickerAnswer* answer);
  // The answer for a poll that ended in `result`.
  TickerAnswer Answer(Result result, TickerAnswer price = {});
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
  TickerAnswer shown_;
  std::optional<std::int64_t> shownTs_;
};

// The host a user typed for the current API ("eea.okx.com"; a leading
// "https://" and a trailing "/" are allowed), in lower case; none, with the
// reason in `why`, when it is not a host name.
std::optional<std::string> ChosenHost(std::string_view typed, std::string* why);

}  // namespace monitor
