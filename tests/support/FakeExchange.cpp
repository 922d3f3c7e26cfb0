#include "tests/support/FakeExchange.h"

#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

using namespace std::chrono_literals;
// A stall that nobody releases still ends, so a broken test cannot hang.
constexpr auto kLongestStall = 10min;

Reply Ok(const std::string& body, const std::string& type) {
  return Reply::Ok(body, "Content-Type: " + type + "\r\n");
}

std::string Ticker(const std::string& last) {
  return R"({"date":"1700000000","ticker":{"buy":"33.1","high":"34","last":)" + last +
         R"(,"low":"32","sell":"33.2","vol":"1000"}})";
}

std::string LiveTicker(const std::string& last, std::uint64_t ts) {
  return R"({"code":"0","msg":"","data":[{"instType":"SPOT","instId":"X","last":)" + last +
         R"(,"lastSz":"0.1","askPx":"1","askSz":"1","bidPx":"1","bidSz":"1","ts":")" +
         std::to_string(ts) + R"("}]})";
}

constexpr const char* kLiveUnknown =
    R"({"code":"51001","msg":"Instrument ID, Instrument ID code or Spread ID doesn't exist.",)"
    R"("data":[]})";

// Contracts expiring on Fridays of 2099, the same rows for every family: the
// program asks for the ticker of the instrument ID as listed.
constexpr const char* kInstruments =
    R"({"instId":"EOS-USD-990102","alias":"this_week","expTime":"4071024000000","state":"live"},)"
    R"({"instId":"EOS-USD-990109","alias":"next_week","expTime":"4071628800000","state":"live"},)"
    R"({"instId":"EOS-USD-990327","alias":"quarter","expTime":"4078281600000","state":"live"})";

// The path of a request line's target, without its query.
std::string PathOf(const std::string& requestLine) {
  const auto start = requestLine.find(' ');
  if (start == std::string::npos) return {};
  const auto end = requestLine.find_first_of("? ", start + 1);
  return requestLine.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

TickerAnswer TickerAnswer::PriceText(const std::string& price) {
  return {Kind::kPrice, "\"" + price + "\""};
}
TickerAnswer TickerAnswer::PriceNumber(const std::string& price) { return {Kind::kPrice, price}; }
TickerAnswer TickerAnswer::Error() { return {Kind::kError, {}}; }
TickerAnswer TickerAnswer::Html() { return {Kind::kHtml, {}}; }
TickerAnswer TickerAnswer::Body(const std::string& body) {
  return {Kind::kRaw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body};
}
TickerAnswer TickerAnswer::Raw(const std::string& bytes) { return {Kind::kRaw, bytes}; }
TickerAnswer TickerAnswer::Stall() { return {Kind::kStall, {}}; }
TickerAnswer TickerAnswer::Reset() { return {Kind::kReset, {}}; }
TickerAnswer TickerAnswer::Endless() { return {Kind::kEndless, {}}; }
TickerAnswer TickerAnswer::Refusal(int status, const std::string& code, const std::string& msg) {
  const std::string body = R"({"code":")" + code + R"(","msg":")" + msg + R"(","data":[]})";
  return {Kind::kRaw, "HTTP/1.1 " + std::to_string(status) +
                          " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body};
}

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

FakeExchange::FakeExchange(int port)
    : cert_(ca_.Issue({kHost, kLiveHost}, {})),
      served_(cert_),
      default_(TickerAnswer::PriceText("1")),
      liveDefault_(TickerAnswer::PriceText("1")),
      instruments_(kInstruments) {
  server_ = std::make_unique<LoopbackServer>([this](const Received& r) { return Answer(r); },
                                             &served_, true, Endpoint{"127.0.0.1", port});
  port_ = server_->Port();
}

FakeExchange::~FakeExchange() { Close(); }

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

void FakeExchange::Queue(const TickerAnswer& answer) {
  std::lock_guard lock(mutex_);
  queue_.push_back(answer);
}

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

void FakeExchange::SetInstruments(const std::string& rows) {
  std::lock_guard lock(mutex_);
  instruments_ = rows;
}

Reply FakeExchange::Answer(const Received& request) {
  const std::string path = PathOf(request.RequestLine());
  if (path == kInstrumentsPath) {
    std::lock_guard lock(mutex_);
    return Ok(R"({"code":"0","msg":"","data":[)" + instruments_ + "]}", "application/json");
  }
  const bool live = path == kLiveTickerPath;
  if (!live && path != kSpotPath && path != kFuturesPath) {
    const std::string body = "<html><body>Not Found</body></html>";
    Reply r;
    r.bytes = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
  }
  std::unique_lock lock(mutex_);
  std::deque<TickerAnswer>& queue = live ? liveQueue_ : queue_;
  TickerAnswer answer = live ? liveDefault_ : default_;
  if (!queue.empty()) {
    answer = queue.front();
    queue.pop_front();
  }
  if (answer.kind == TickerAnswer::Kind::kStall) {
    ++stalled_;
    const std::uint64_t seen = releases_;
    released_.wait_for(lock, kLongestStall, [&] { return closing_ || releases_ != seen; });
    --stalled_;
    answer = live ? liveDefault_ : default_;
    if (closing_ || answer.kind == TickerAnswer::Kind::kStall) {
      Reply none;  // close without a word
      none.close = true;
      return none;
    }
  }
  return ReplyFor(answer, live);
}

Reply FakeExchange::ReplyFor(const TickerAnswer& answer, bool live) {
  switch (answer.kind) {
    case TickerAnswer::Kind::kPrice:
      // The caller holds the lock.
      return Ok(live ? LiveTicker(answer.text, ++liveTs_) : Ticker(answer.text),
                "application/json;charset=UTF-8");
    case TickerAnswer::Kind::kError:
      return Ok(live ? kLiveUnknown : R"({"error_code":1007})", "application/json;charset=UTF-8");
    case TickerAnswer::Kind::kHtml:
      return Ok(
          "<!DOCTYPE html><html><head><title>Just a moment</title></head>"
          "<body><p>Checking your browser before accessing the site.</p></body></html>",
          "text/html; charset=UTF-8");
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
    case TickerAnswer::Kind::kEndless: {
      Reply r;
      r.mode = Reply::Mode::kEndless;
      r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n";
      return r;
    }
    case TickerAnswer::Kind::kRaw:
    case TickerAnswer::Kind::kStall: {
      Reply r;
      r.bytes = answer.text;
      r.close = true;
      return r;
    }
  }
  return {};
}

namespace {
TickerRequest FromReceived(const Received& r) {
  return {r.RequestLine(), r.HeaderLines(), r.arrived, r.answered};
}
}  // namespace

std::vector<TickerRequest> FakeExchange::Requests() const {
  std::vector<TickerRequest> out;
  for (const Received& r : earlier_) out.push_back(FromReceived(r));
  if (server_)
    for (const Received& r : server_->Requests()) out.push_back(FromReceived(r));
  return out;
}

std::size_t FakeExchange::LiveRequestCount() const {
  std::size_t n = 0;
  for (const TickerRequest& r : Requests()) {
    n += r.requestLine.find(" /api/v5/") != std::string::npos ? 1 : 0;
  }
  return n;
}

std::size_t FakeExchange::RequestCount() const {
  return earlier_.size() + (server_ ? server_->RequestCount() : 0);
}

TickerRequest FakeExchange::Request(std::size_t index) const {
  if (index < earlier_.size()) return FromReceived(earlier_[index]);
  if (!server_) throw std::out_of_range("no such request");
  return FromReceived(server_->Request(index - earlier_.size()));
}

std::size_t FakeExchange::RequestsAfter(TickerRequest::Time t) const {
  std::size_t n = 0;
  for (const TickerRequest& r : Requests()) n += r.arrived > t ? 1 : 0;
  return n;
}

bool FakeExchange::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return Poll([&] { return RequestCount() >= n; }, timeout);
}

bool FakeExchange::WaitForAnswer(std::size_t index, std::chrono::milliseconds timeout) const {
  return Poll([&] { return RequestCount() > index && Request(index).answered != Received::Time{}; },
              timeout);
}

}  // namespace testing_support
