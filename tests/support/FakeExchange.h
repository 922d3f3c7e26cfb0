#pragma once
// A fake of the exchange's ticker service: HTTPS on a loopback address with a
// certificate for the exchange's host name from a throw-away CA, answering
// the spot and futures ticker paths from a scenario that the test controls.
// Every request is recorded as received, with the time it arrived and the
// time its answer was written.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
};

class FakeExchange {
 public:
  static constexpr const char* kHost = "www.okex.com";
  static constexpr const char* kSpotPath = "/api/v1/ticker.do";
  static constexpr const char* kFuturesPath = "/api/v1/future_ticker.do";
  // The exchange's current public API, served by the same fake when the
  // test routes its host here too; the certificate names both hosts.
  static constexpr const char* kLiveHost = "www.okx.com";
  static constexpr const char* kLiveTickerPath = "/api/v5/market/ticker";
  static constexpr const char* kInstrumentsPath = "/api/v5/public/instruments";

  // Listens on 127.0.0.1:`port`; throws when it cannot.
  explicit FakeExchange(int port = 443);
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  const std::string& CaPem() const { return ca_.CertPem(); }
  int Port() const { return port_; }

  // The certificates the fake can serve, all from its CA: one for the
  // exchange's host, one for another host, one for the exchange's host that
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

  // The same for the current API's ticker: a price is its "last" (with a
  // later "ts" each time), an error the answer to an unknown instrument. At
  // first the price "1".
  void SetLiveDefault(const TickerAnswer& answer);
  void QueueLive(const TickerAnswer& answer);
  // The instrument list's "data" rows (JSON objects, comma-separated). At
  // first the weekly, bi-weekly and quarterly contracts of every family,
  // expiring in 2099, with their aliases.
  void SetInstruments(const std::string& rows);

  std::vector<TickerRequest> Requests() const;
  // Requests whose path begins with /api/v5/ (the current API's).
  std::size_t LiveRequestCount() const;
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
  Reply ReplyFor(const TickerAnswer& answer, bool live);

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
  std::string instruments_;
  std::uint64_t liveTs_ = 1700000000000;
  std::uint64_t releases_ = 0;
  int stalled_ = 0;
  bool closing_ = false;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace testing_support
