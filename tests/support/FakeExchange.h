#pragma once
// A fake of the exchange's ticker service: HTTPS on a loopback address with a
// certificate for the exchange's host names from a throw-away CA, answering
// the spot and futures ticker paths from a scenario that the test controls.
// Every request is recorded as received, with the time it arrived and the
// time its answer was written.
//
// The current API's futures list follows the exchange's schedule by the
// machine's clock (tests/support/ContractSchedule.h), and its tickers carry
// the time of the answer, as the exchange's do.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ContractSchedule.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCa.h"

namespace testing_support {

// One answer to a ticker request.
struct TickerAnswer {
  enum class Kind {
    kPrice,    // a ticker whose "last" is `text`, a JSON value as written
    kError,    // the exchange's answer to a pair it does not know
    kHtml,     // a web page instead of JSON
    kRaw,      // `text` written as it is, status line and headers included
    kStall,    // nothing until ReleaseStalled() or the end of the fake; then the default
    kReset,    // the headers and half the body of a ticker, then a TCP reset
    kEndless,  // a 200 answer of no stated length whose body never ends
  };
  Kind kind = Kind::kPrice;
  std::string text;

  static TickerAnswer PriceText(const std::string& price);    // "last":"33.15"
  static TickerAnswer PriceNumber(const std::string& price);  // "last":33.15
  static TickerAnswer Error();
  static TickerAnswer Html();
  static TickerAnswer Body(const std::string& body);  // a 200 answer with this body
  static TickerAnswer Raw(const std::string& bytes);
  static TickerAnswer Stall();
  static TickerAnswer Reset();
  static TickerAnswer Endless();
  // The current API's answer with this code and message, and this status
  // (a refusal such as a rate limit, 50011, or a refused region, 50051).
  static TickerAnswer Refusal(int status, const std::string& code, const std::string& msg);
};

// A request as the fake received it.
struct TickerRequest {
  using Time = std::chrono::steady_clock::time_point;
  std::string requestLine;
  std::vector<std::string> headerLines;  // in order, as sent
  // When the request had been read whole (it came no later), and when the
  // answer began to be written (it cannot have been read earlier); answered
  // is unset while stalled, or when nothing was written.
  Time arrived{};
  Time answered{};
  // The request target with %XX escapes decoded.
  std::string DecodedTarget() const;
  // The target's path, and a query parameter's decoded value (empty when
  // absent).
  std::string Path() const;
  std::string Query(const std::string& name) const;
  // The Host header's name, without a port; empty when none was sent.
  std::string Host() const;
};

class FakeExchange {
 public:
  static constexpr const char* kHost = "www.okex.com";
  static constexpr const char* kSpotPath = "/api/v1/ticker.do";
  static constexpr const char* kFuturesPath = "/api/v1/future_ticker.do";
  // The exchange's current public API, served by the same fake when the
  // test routes its hosts here too; the certificate names them all. The
  // global host as documented today, the one documented before, and the
  // two regional ones.
  static constexpr const char* kGlobalHost = "openapi.okx.com";
  static constexpr const char* kLiveHost = "www.okx.com";
  static constexpr const char* kEeaHost = "eea.okx.com";
  static constexpr const char* kUsHost = "us.okx.com";
  static constexpr const char* kLiveTickerPath = "/api/v5/market/ticker";
  static constexpr const char* kInstrumentsPath = "/api/v5/public/instruments";

  // Listens on 127.0.0.1:`port`; throws when it cannot.
  explicit FakeExchange(int port = 443);
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  const std::string& CaPem() const { return ca_.CertPem(); }
  int Port() const { return port_; }

  // The certificates the fake can serve, all from its CA: one for all the
  // exchange's hosts above, one for another host, one for the old host that
  // has expired.
  enum class Certificate { kValid, kOtherHost, kExpired };
  // Stops listening: connections are refused until Reopen. Open connections
  // end, stalled requests without an answer. The record of requests stays.
  void Close();
  // Listens again on the same port (closing first if need be), serving
  // `certificate`; connections made before are not kept.
  void Reopen(Certificate certificate = Certificate::kValid);

  // The answer for every request that finds no queued one. At first the
  // price "1" as a JSON string.
  void SetDefault(const TickerAnswer& answer);
  // Answers for the next ticker requests, in order, before the default.
  void Queue(const TickerAnswer& answer);
  // Lets every stalled request go on with the default answer.
  void ReleaseStalled();
  int StalledNow() const;

  // The same for the current API's ticker: a price is its "last", with the
  // time of the answer as its "ts" (never earlier than the last one given);
  // an error the answer to an unknown instrument. At first the price "1".
  // A queued answer goes before everything below; a futures contract of a
  // listed family that is not listed now (nor expired within the last
  // minute) answers as unknown, one listed but not trading yet with
  // "last":"", and one given a price of its own with that; any other ticker
  // gets the default.
  void SetLiveDefault(const TickerAnswer& answer);
  void QueueLive(const TickerAnswer& answer);
  // The answer for the ticker of one instrument, before the default.
  void SetPrice(const std::string& instId, const TickerAnswer& answer);

  // The futures list: for a family the fake knows, that family's contracts
  // as listed now (ContractSchedule.h), without an alias unless `aliases`;
  // for another family HTTP 400 with code 51000, and for an empty or
  // missing family HTTP 400 with code 50014. At first BTC-USD, BTC-USDT,
  // ETH-USD, ETH-USDT and EOS-USD.
  void SetFamilies(const std::vector<std::string>& families);
  void SetAliases(bool aliases);
  // This week's contract expires at `roll.at`, and the list changes then.
  void ScheduleRoll(const contracts::Roll& roll);
  // The ID of `family`'s contract listed for `period` at `now`, as the list
  // shows it.
  std::string ContractId(const std::string& family, const std::string& period,
                         contracts::Millis now = contracts::NowMillis()) const;
  // The instrument list's "data" rows (JSON objects, comma-separated) for
  // every family, in place of the schedule.
  void SetInstruments(const std::string& rows);

  // Every request to the current API (its path begins with /api/v5/) at
  // `host` gets `answer`, such as a refusal of the user's region; AllowHost
  // ends that.
  void RefuseHost(const std::string& host, const TickerAnswer& answer);
  void AllowHost(const std::string& host);

  std::vector<TickerRequest> Requests() const;
  // Requests whose path begins with /api/v5/ (the current API's).
  std::size_t LiveRequestCount() const;
  // Requests whose Host header named `host`.
  std::vector<TickerRequest> RequestsTo(const std::string& host) const;
  std::size_t RequestCountTo(const std::string& host) const;
  std::size_t RequestCount() const;
  TickerRequest Request(std::size_t index) const;  // throws std::out_of_range
  // Requests that arrived after `t`.
  std::size_t RequestsAfter(TickerRequest::Time t) const;
  // Waits until at least `n` requests arrived; false after `timeout`.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until request `index` (from 0) has been answered.
  bool WaitForAnswer(std::size_t index, std::chrono::milliseconds timeout) const;

 private:
  Reply Answer(const Received& request);
  // `instId` is the current API's instrument; none for the old service.
  Reply ReplyFor(const TickerAnswer& answer, const std::optional<std::string>& instId);
  Reply Instruments(const TickerRequest& request);
  // The ticker answer for `instId` when nothing is queued; the caller holds
  // the lock.
  TickerAnswer LiveAnswerFor(const std::string& instId) const;

  TestCa ca_{"Zantrel test CA"};
  CertAndKey cert_;
  CertAndKey served_;  // what the server in place was given
  int port_ = 0;
  std::vector<Received> earlier_;  // requests to servers closed before
  mutable std::mutex mutex_;
  std::condition_variable released_;
  TickerAnswer default_;
  std::deque<TickerAnswer> queue_;
  TickerAnswer liveDefault_;
  std::deque<TickerAnswer> liveQueue_;
  std::map<std::string, TickerAnswer> prices_;
  std::set<std::string> families_;
  bool aliases_ = false;
  std::optional<contracts::Roll> roll_;
  std::optional<std::string> instruments_;
  std::map<std::string, TickerAnswer> refusals_;
  contracts::Millis liveTs_ = 0;
  std::uint64_t releases_ = 0;
  int stalled_ = 0;
  bool closing_ = false;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace testing_support
