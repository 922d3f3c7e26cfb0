/*
 * Runs the fake exchange behind a loopback HTTPS server whose handler, Answer, routes each request
 * by path: a refused host for any /api/v5/ path, the futures list, the old spot and futures
 * tickers, the current API's ticker, and an HTML 404 for the rest. A ticker's answer comes from
 * its API's queue, then per-instrument prices or the contract schedule, then the default, all read
 * under mutex_. A stalled answer parks the connection thread on released_ until ReleaseStalled or
 * Close. ReplyFor turns a TickerAnswer into raw HTTP bytes and a connection behaviour, and Close
 * moves the server's record into earlier_ so request indices carry on across Reopen.
 */
#include "tests/support/FakeExchange.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

using namespace std::chrono_literals;
// A stall that nobody releases still ends, so a broken test cannot hang.
constexpr auto kLongestStall = 10min;
// How long the ticker of an expired contract still answers.
constexpr contracts::Millis kExpiredTicker = 60 * contracts::kSecond;

// Reply::Ok takes extra header lines, each ending in CRLF, so the Content-Type line is built with
// its own terminator.
Reply Ok(const std::string& body, const std::string& type) {
  return Reply::Ok(body, "Content-Type: " + type + "\r\n");
}

// `last` is spliced in as written, so the caller supplies the quotes for a string:
// Ticker("\"33.15\"") gives "last":"33.15", Ticker("33.15") a JSON number.
std::string Ticker(const std::string& last) {
  return R"({"date":"1700000000","ticker":{"buy":"33.1","high":"34","last":)" + last +
         R"(,"low":"32","sell":"33.2","vol":"1000"}})";
}

// The current API's ticker of `instId` ("last" as written: "" for an
// instrument that has not traded).
std::string LiveTicker(const std::string& instId, const std::string& last, std::int64_t ts) {
  // An ID ending in a dash and six digits is a futures contract: "BTC-USD-240329" has size 14, '-'
  // at index 7 and digits after it, so FUTURES; for "BTC-USDT" index 1 is 'T', so SPOT.
  const bool futures = instId.size() > 7 && instId[instId.size() - 7] == '-' &&
                       instId.find_first_not_of("0123456789", instId.size() - 6) ==
                           std::string::npos;
  return R"({"code":"0","msg":"","data":[{"instType":")" +
         std::string(futures ? "FUTURES" : "SPOT") + R"(","instId":")" + instId +
         R"(","last":)" + last +
         R"(,"lastSz":"0.1","askPx":"1","askSz":"1","bidPx":"1","bidSz":"1","open24h":"1",)"
         R"("high24h":"1","low24h":"1","volCcy24h":"1000","vol24h":"1000","ts":")" +
         std::to_string(ts) + R"(","sodUtc0":"1","sodUtc8":"1"}]})";
}

// The body for kError on the current API; ReplyFor sends it with status 200.
constexpr const char* kLiveUnknown =
    R"({"code":"51001","msg":"Instrument ID, Instrument ID code or Spread ID doesn't exist.",)"
    R"("data":[]})";

// Builds a whole response by hand for a status other than 200; Content-Length counts the body's
// bytes.
Reply JsonStatus(int status, const std::string& reason, const std::string& body) {
  Reply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason +
            "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// One row of the futures list as the exchange writes it: a family quoted in
// USD is coin-margined (inverse), any other is margined in its quote.
std::string ContractRow(const std::string& family, const contracts::Listed& row, bool alias) {
  // Splits at the first dash: "BTC-USDT" gives base BTC and quote USDT. Without a dash both halves
  // are the whole family, since npos + 1 wraps to 0.
  const std::string base = family.substr(0, family.find('-'));
  const std::string quote = family.substr(family.find('-') + 1);
  const bool inverse = quote == "USD";
  // Inverse rows settle in the base with a contract worth 10 USD; linear ones settle in the quote
  // with 0.01 of the base. The alias is written empty unless aliases are asked for.
  return R"({"instType":"FUTURES","instId":")" + contracts::InstId(family, row.expiry) +
         R"(","uly":")" + family + R"(","instFamily":")" + family + R"(","settleCcy":")" +
         (inverse ? base : quote) + R"(","ctVal":")" + (inverse ? "10" : "0.01") +
         R"(","ctValCcy":")" + (inverse ? "USD" : base) + R"(","ctType":")" +
         (inverse ? "inverse" : "linear") + R"(","alias":")" + (alias ? row.period : "") +
         R"(","listTime":")" + std::to_string(row.listed) + R"(","expTime":")" +
         std::to_string(row.expiry) + R"(","lever":"100","tickSz":"0.001","lotSz":"1",)"
         R"("minSz":"1","state":")" + (row.preopen ? "preopen" : "live") + R"("})";
}

// The path of a request line's target, without its query.
std::string PathOf(const std::string& requestLine) {
  // "GET /api/v5/market/ticker?instId=X HTTP/1.1": start is 3 and end the '?', so the result is
  // "/api/v5/market/ticker". The path is not percent-decoded.
  const auto start = requestLine.find(' ');
  if (start == std::string::npos) return {};
  const auto end = requestLine.find_first_of("? ", start + 1);
  return requestLine.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

// -1 marks a character that is not a hex digit, so DecodedTarget can leave a bad escape as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Real-time polling every 2 ms; the condition is checked before the deadline, so one already true
// returns true even with a zero timeout.
template <class Fn>
bool Poll(Fn done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

// The quotes make "last" a JSON string; PriceNumber leaves them off for a JSON number.
TickerAnswer TickerAnswer::PriceText(const std::string& price) {
  return {Kind::kPrice, "\"" + price + "\""};
}
TickerAnswer TickerAnswer::PriceNumber(const std::string& price) { return {Kind::kPrice, price}; }
TickerAnswer TickerAnswer::Error() { return {Kind::kError, {}}; }
TickerAnswer TickerAnswer::Html() { return {Kind::kHtml, {}}; }
// A kRaw answer, so ReplyFor closes the connection after writing it.
TickerAnswer TickerAnswer::Body(const std::string& body) {
  return {Kind::kRaw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body};
}
TickerAnswer TickerAnswer::Raw(const std::string& bytes) { return {Kind::kRaw, bytes}; }
TickerAnswer TickerAnswer::Stall() { return {Kind::kStall, {}}; }
TickerAnswer TickerAnswer::Reset() { return {Kind::kReset, {}}; }
TickerAnswer TickerAnswer::Endless() { return {Kind::kEndless, {}}; }
// The current API's error shape with empty data, sent as kRaw with the reason phrase "Refused"
// whatever the status.
TickerAnswer TickerAnswer::Refusal(int status, const std::string& code, const std::string& msg) {
  const std::string body = R"({"code":")" + code + R"(","msg":")" + msg + R"(","data":[]})";
  return {Kind::kRaw, "HTTP/1.1 " + std::to_string(status) +
                          " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body};
}

// The target lies between the first space and the last " HTTP/". "%41" becomes 'A', while "%4" at
// the end or "%zz" is kept literally; '+' is not turned into a space.
std::string TickerRequest::DecodedTarget() const {
  const auto start = requestLine.find(' ');
  const auto end = requestLine.rfind(" HTTP/");
  if (start == std::string::npos || end == std::string::npos || end <= start) return {};
  const std::string target = requestLine.substr(start + 1, end - start - 1);
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && HexValue(target[i + 1]) >= 0 &&
        HexValue(target[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2]));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

std::string TickerRequest::Path() const { return PathOf(requestLine); }

// The whole target is decoded first, so an escaped '&' in a value splits it like a literal one. A
// key matches only at the start of a parameter ("xinstId=" never matches "instId"), the first
// match wins, and "instId=" with no value reads the same as absent.
std::string TickerRequest::Query(const std::string& name) const {
  const std::string target = DecodedTarget();
  const auto query = target.find('?');
  if (query == std::string::npos) return {};
  const std::string key = name + "=";
  for (std::size_t at = query + 1; at < target.size();) {
    const std::size_t end = std::min(target.find('&', at), target.size());
    if (target.compare(at, key.size(), key) == 0) {
      return target.substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return {};
}

std::string TickerRequest::Host() const {
  for (const std::string& line : headerLines) {
    if (line.size() < 5 || strncasecmp(line.c_str(), "host:", 5) != 0) continue;
    std::string host = line.substr(5);
    host.erase(0, host.find_first_not_of(" \t"));
    host.erase(host.find_last_not_of(" \t\r\n") + 1);
    return host.substr(0, host.find(':'));
  }
  return {};
}

// One certificate names all five hosts. The server is handed a pointer to served_, which is why
// Reopen changes served_ only while no server runs. port_ keeps what the server reports, and
// Reopen listens on it again.
FakeExchange::FakeExchange(int port)
    : cert_(ca_.Issue({kHost, kGlobalHost, kLiveHost, kEeaHost, kUsHost}, {})),
      served_(cert_),
      default_(TickerAnswer::PriceText("1")),
      liveDefault_(TickerAnswer::PriceText("1")),
      families_{"BTC-USD", "BTC-USDT", "ETH-USD", "ETH-USDT", "EOS-USD"} {
  server_ = std::make_unique<LoopbackServer>([this](const Received& r) { return Answer(r); },
                                             &served_, true, Endpoint{"127.0.0.1", port});
  port_ = server_->Port();
}

FakeExchange::~FakeExchange() { Close(); }

// closing_ is set and broadcast before Shutdown so that stalled handlers wake and close at once;
// otherwise the join would wait out kLongestStall. Moving the record into earlier_ keeps later
// indices continuous. closing_ is cleared so the next server stalls normally, and a second Close
// returns early.
void FakeExchange::Close() {
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  released_.notify_all();
  server_->Shutdown();  // joins the connection threads, stalled ones included
  for (Received& r : server_->Requests()) earlier_.push_back(std::move(r));
  server_.reset();
  std::lock_guard lock(mutex_);
  closing_ = false;
}

void FakeExchange::Reopen(Certificate certificate) {
  Close();
  switch (certificate) {
    case Certificate::kValid:
      served_ = cert_;
      break;
    case Certificate::kOtherHost:
      served_ = ca_.Issue({"www.example.org"}, {});
      break;
    case Certificate::kExpired:
      served_ = ca_.IssueExpired({kHost});
      break;
  }
  // A new TLS context: sessions of the earlier server cannot be resumed, so
  // every client sees the new certificate.
  server_ = std::make_unique<LoopbackServer>([this](const Received& r) { return Answer(r); },
                                             &served_, true, Endpoint{"127.0.0.1", port_});
}

void FakeExchange::SetDefault(const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  default_ = answer;
}

// Applies only to the old ticker paths; the current API's ticker takes its queue from QueueLive.
void FakeExchange::Queue(const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  queue_.push_back(answer);
}

// A counter rather than a flag: each stalled handler remembers the count it saw, so a release
// wakes those stalled before it, and a stall that starts later waits for the next release.
void FakeExchange::ReleaseStalled() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  released_.notify_all();
}

int FakeExchange::StalledNow() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

void FakeExchange::SetLiveDefault(const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  liveDefault_ = answer;
}

void FakeExchange::QueueLive(const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  liveQueue_.push_back(answer);
}

void FakeExchange::SetPrice(const std::string& instId, const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  prices_.insert_or_assign(instId, answer);
}

void FakeExchange::SetFamilies(const std::vector<std::string>& families) {
  std::lock_guard lock(mutex_);
  families_ = {families.begin(), families.end()};
}

void FakeExchange::SetAliases(bool aliases) {
  std::lock_guard lock(mutex_);
  aliases_ = aliases;
}

void FakeExchange::ScheduleRoll(const contracts::Roll& roll) {
  std::lock_guard lock(mutex_);
  roll_ = roll;
}

std::string FakeExchange::ContractId(const std::string& family, const std::string& period,
                                     contracts::Millis now) const {
  std::lock_guard lock(mutex_);
  return contracts::IdFor(family, period, now, roll_);
}

void FakeExchange::SetInstruments(const std::string& rows) {
  std::lock_guard lock(mutex_);
  instruments_ = rows;
}

void FakeExchange::RefuseHost(const std::string& host, const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  refusals_.insert_or_assign(host, answer);
}

void FakeExchange::AllowHost(const std::string& host) {
  std::lock_guard lock(mutex_);
  refusals_.erase(host);
}

// The family is read before locking, since Query touches no shared state. Rows set by
// SetInstruments answer for any family, even one the fake does not know; otherwise rows come from
// the schedule now, with roll_.
Reply FakeExchange::Instruments(const TickerRequest& request) {
  const std::string family = request.Query("instFamily");
  if (family.empty()) {
    return JsonStatus(400, "Bad Request",
                      R"({"code":"50014","msg":"Parameter instFamily can not be empty",)"
                      R"("data":[]})");
  }
  std::lock_guard lock(mutex_);
  std::string rows;
  if (instruments_) {
    rows = *instruments_;
  } else if (families_.count(family) == 0) {
    return JsonStatus(400, "Bad Request",
                      R"({"code":"51000","msg":"Parameter instFamily error","data":[]})");
  } else {
    for (const contracts::Listed& row : contracts::ListedAt(contracts::NowMillis(), roll_)) {
      rows += (rows.empty() ? "" : ",") + ContractRow(family, row, aliases_);
    }
  }
  return Ok(R"({"code":"0","msg":"","data":[)" + rows + "]}", "application/json");
}

// Checked against the schedule only when no SetInstruments rows are set. "BTC-USD-240329" has its
// last dash at 7 and size 14, and 14 - 7 is 7, so it counts as a contract if BTC-USD is a known
// family. Any other ID goes straight to prices_ or the default.
TickerAnswer FakeExchange::LiveAnswerFor(const std::string& instId) const {
  // A contract ID is its family and its expiry date, FAMILY-YYMMDD.
  const auto dash = instId.rfind('-');
  const bool futures = !instruments_ && dash != std::string::npos &&
                       families_.count(instId.substr(0, dash)) != 0 &&
                       instId.size() - dash == 7 &&
                       instId.find_first_not_of("0123456789", dash + 1) == std::string::npos;
  if (futures) {
    // A contract that has just expired still has its ticker for a while, so
    // that a poll sent at the instant of expiry is answered.
    const std::string family = instId.substr(0, dash);
    const contracts::Millis now = contracts::NowMillis();
    bool known = false;
    // Looking a minute back lets a contract that expired 30 s ago still be found in the earlier
    // listing, so it is known. A preopen row gives "last":"" only in the listing for now.
    for (const contracts::Millis at : {now, now - kExpiredTicker}) {
      for (const contracts::Listed& row : contracts::ListedAt(at, roll_)) {
        if (contracts::InstId(family, row.expiry) != instId) continue;
        if (row.preopen && at == now) return TickerAnswer::PriceText("");
        known = true;
      }
    }
    if (!known) return TickerAnswer::Error();
  }
  const auto price = prices_.find(instId);
  return price != prices_.end() ? price->second : liveDefault_;
}

// The refusal check covers every /api/v5/ path, the futures list included. It passes instId
// (possibly empty) as present, so ReplyFor builds the answer in the current API's form.
Reply FakeExchange::Answer(const Received& received) {
  const TickerRequest request{received.RequestLine(), received.HeaderLines(), {}, {}};
  const std::string path = request.Path();
  if (path.starts_with("/api/v5/")) {
    std::unique_lock lock(mutex_);
    const auto refusal = refusals_.find(request.Host());
    if (refusal != refusals_.end()) {
      const TickerAnswer answer = refusal->second;
      return ReplyFor(answer, request.Query("instId"));
    }
  }
  if (path == kInstrumentsPath) return Instruments(request);
  const bool live = path == kLiveTickerPath;
  if (!live && path != kSpotPath && path != kFuturesPath) {
    const std::string body = "<html><body>Not Found</body></html>";
    Reply r;
    r.bytes = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
  }
  // The computed answer is worked out under the lock first; a queued answer then replaces it, even
  // for an unknown instrument.
  const std::string instId = request.Query("instId");
  std::unique_lock lock(mutex_);
  std::deque<TickerAnswer>& queue = live ? liveQueue_ : queue_;
  TickerAnswer answer = live ? LiveAnswerFor(instId) : default_;
  if (!queue.empty()) {
    answer = queue.front();
    queue.pop_front();
  }
  // The wait releases the lock. After waking, the default or computed answer is read afresh rather
  // than the queue, so changes made during the stall take effect. If the fake is closing, or that
  // answer is itself a stall, the connection closes with nothing written and `answered` stays
  // unset.
  if (answer.kind == TickerAnswer::Kind::kStall) {
    ++stalled_;
    const std::uint64_t seen = releases_;
    released_.wait_for(lock, kLongestStall, [&] { return closing_ || releases_ != seen; });
    --stalled_;
    answer = live ? LiveAnswerFor(instId) : default_;
    if (closing_ || answer.kind == TickerAnswer::Kind::kStall) {
      Reply none;  // close without a word
      none.close = true;
      return none;
    }
  }
  return live ? ReplyFor(answer, instId) : ReplyFor(answer, std::nullopt);
}

// For the live kPrice answer, liveTs_ only rises: two answers within the same millisecond 1000 get
// ts 1000 and 1001.
Reply FakeExchange::ReplyFor(const TickerAnswer& answer, const std::optional<std::string>& instId) {
  const bool live = instId.has_value();
  switch (answer.kind) {
    case TickerAnswer::Kind::kPrice:
      if (!live) return Ok(Ticker(answer.text), "application/json;charset=UTF-8");
      // The caller holds the lock. The time of the answer, later than the
      // last one given even where the clock stepped back.
      liveTs_ = std::max(contracts::NowMillis(), liveTs_ + 1);
      return Ok(LiveTicker(*instId, answer.text, liveTs_), "application/json;charset=UTF-8");
    case TickerAnswer::Kind::kError:
      return Ok(live ? kLiveUnknown : R"({"error_code":1007})", "application/json;charset=UTF-8");
    case TickerAnswer::Kind::kHtml:
      return Ok(
          "<!DOCTYPE html><html><head><title>Just a moment</title></head>"
          "<body><p>Checking your browser before accessing the site.</p></body></html>",
          "text/html; charset=UTF-8");
    // Content-Length states the whole body but only half of it is written before the reset, so a
    // client sees a truncated body.
    case TickerAnswer::Kind::kReset: {
      const std::string body = Ticker("\"33.15\"");
      Reply r;
      r.mode = Reply::Mode::kReset;
      r.bytes =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2);
      return r;
    }
    // There is no Content-Length, so the body has no stated end; what follows the headers is left
    // to the server's kEndless mode.
    case TickerAnswer::Kind::kEndless: {
      Reply r;
      r.mode = Reply::Mode::kEndless;
      r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n";
      return r;
    }
    // A kStall arrives here only through a refused host; its text is empty, so the connection
    // closes with nothing written.
    case TickerAnswer::Kind::kRaw:
    case TickerAnswer::Kind::kStall: {
      Reply r;
      r.bytes = answer.text;
      r.close = true;
      return r;
    }
  }
  // Reached only for a value outside the enum; the result is a default-constructed Reply.
  return {};
}

namespace {
TickerRequest FromReceived(const Received& r) {
  return {r.RequestLine(), r.HeaderLines(), r.arrived, r.answered};
}
}  // namespace

// Earlier servers' requests come first, in the same order Request(index) uses.
std::vector<TickerRequest> FakeExchange::Requests() const {
  std::vector<TickerRequest> out;
  for (const Received& r : earlier_) out.push_back(FromReceived(r));
  if (server_)
    for (const Received& r : server_->Requests()) out.push_back(FromReceived(r));
  return out;
}

// Matches " /api/v5/" anywhere in the request line, so refused requests and futures-list requests
// count too.
std::size_t FakeExchange::LiveRequestCount() const {
  std::size_t n = 0;
  for (const TickerRequest& r : Requests()) {
    n += r.requestLine.find(" /api/v5/") != std::string::npos ? 1 : 0;
  }
  return n;
}

std::vector<TickerRequest> FakeExchange::RequestsTo(const std::string& host) const {
  std::vector<TickerRequest> out = Requests();
  std::erase_if(out, [&](const TickerRequest& r) { return r.Host() != host; });
  return out;
}

std::size_t FakeExchange::RequestCountTo(const std::string& host) const {
  return RequestsTo(host).size();
}

std::size_t FakeExchange::RequestCount() const {
  return earlier_.size() + (server_ ? server_->RequestCount() : 0);
}

// Indices run through earlier_ first, then the current server's record; with no server, an index
// past earlier_ throws.
TickerRequest FakeExchange::Request(std::size_t index) const {
  if (index < earlier_.size()) return FromReceived(earlier_[index]);
  if (!server_) throw std::out_of_range("no such request");
  return FromReceived(server_->Request(index - earlier_.size()));
}

// Strictly after: a request that arrived exactly at `t` is not counted.
std::size_t FakeExchange::RequestsAfter(TickerRequest::Time t) const {
  std::size_t n = 0;
  for (const TickerRequest& r : Requests()) n += r.arrived > t ? 1 : 0;
  return n;
}

bool FakeExchange::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return Poll([&] { return RequestCount() >= n; }, timeout);
}

// `answered` stays at its zero value for a request stalled or closed without a word, so such a
// request never satisfies the wait.
bool FakeExchange::WaitForAnswer(std::size_t index, std::chrono::milliseconds timeout) const {
  return Poll([&] { return RequestCount() > index && Request(index).answered != Received::Time{}; },
              timeout);
}

}  // namespace testing_support
