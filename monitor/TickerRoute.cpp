#include "monitor/TickerRoute.h"

#include "monitor/Texts.h"
#include "monitor/Ticker.h"

namespace monitor {
namespace {

using http::Failure;

bool Gone(const http::WebOutcome& outcome) {
  return outcome.failure == Failure::kResolve || outcome.status == 404 || outcome.status == 410;
}

text::Text TroubleOf(Failure failure) {
  switch (failure) {
    case Failure::kResolve:
      return text::Text(gbk::kNoHostName);
    case Failure::kRefused:
      return text::Text(gbk::kConnectionRefused);
    case Failure::kConnect:
      return text::Text(gbk::kCannotConnect);
    case Failure::kTimeout:
      return text::Text(gbk::kTimedOut);
    case Failure::kCertificate:
      return text::Text(gbk::kCertificateRejected);
    case Failure::kTls:
      return text::Text(gbk::kSecureFailed);
    case Failure::kNone:
    case Failure::kNoRequest:
    case Failure::kOther:
      break;
  }
  return text::Text(gbk::kRequestFailed);
}

text::Text HttpTrouble(int status) {
  text::Text trouble(gbk::kHttpAnswer);
  trouble += std::to_string(status);
  return trouble;
}

// A price as the exchange writes one: a decimal number, nothing else.
bool PriceText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return text.find_first_not_of("0123456789.eE+-") == std::string_view::npos &&
         text.find_first_of("0123456789") != std::string_view::npos;
}

// The current API's URL of `path` (ending in its query's last name and '=')
// for `value`.
std::string LiveUrl(std::string_view path, std::string_view value) {
  return std::string("https://").append(live::kHost).append(path).append(live::QueryEscape(value));
}

text::Bytes BytesOf(std::string_view text) { return text::Bytes(text.begin(), text.end()); }

std::string_view TextOf(const text::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A message of the exchange fit for the status bar: one line, not too long.
std::string ShortMessage(std::string_view msg) {
  constexpr std::size_t kLongest = 120;
  std::string out;
  for (char c : msg) {
    if (out.size() >= kLongest) break;
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out;
}

}  // namespace

text::Bytes RejectedPairAnswer() { return BytesOf(R"({"result":false,"error_code":51001})"); }

TickerRoute::TickerRoute(WebFetch fetch, WallClock now)
    : fetch_(std::move(fetch)), now_(std::move(now)) {}

text::Bytes TickerRoute::Fetch(std::string_view v1Url) {
  trouble_.clear();
  if (!live_) {
    WebAnswer answer = fetch_(v1Url);
    if (!Gone(answer.outcome)) {
      // The old service answered (or failed on the way): its answer goes to
      // the worker as it came.
      if (answer.outcome.failure != Failure::kNone) {
        trouble_ = TroubleOf(answer.outcome.failure);
      } else if (answer.outcome.status >= 300) {
        trouble_ = HttpTrouble(answer.outcome.status);
      }
      return std::move(answer.body);
    }
    live_ = true;
  }
  return FetchLive(v1Url);
}

text::Bytes TickerRoute::FetchLive(std::string_view v1Url) {
  const std::string spot = std::string("https://").append(kApiHost).append(kSpotPath);
  const std::string futures = std::string("https://").append(kApiHost).append(kFuturesPath);
  if (v1Url.substr(0, spot.size()) == spot) {
    text::Bytes answer;
    const Result result = LiveTicker(live::InstrumentName(v1Url.substr(spot.size())), &answer);
    if (result == Result::kUnknown) return RejectedPairAnswer();
    return answer;
  }
  if (v1Url.substr(0, futures.size()) == futures) {
    const std::string_view rest = v1Url.substr(futures.size());
    const std::size_t symbol = rest.find(kFuturesSymbol);
    if (symbol != std::string_view::npos) {
      return Futures(live::InstrumentName(rest.substr(symbol + kFuturesSymbol.size())),
                     rest.substr(0, symbol));
    }
  }
  trouble_ = text::Text(gbk::kRequestFailed);
  return {};
}

text::Bytes TickerRoute::Futures(const std::string& family, std::string_view period) {
  bool listed = false;
  const bool samePeriod = contract_ && contractFamily_ == family && contractPeriod_ == period;
  // The list is read again only once the contract in use has expired.
  if (!samePeriod || (contract_->expTime && now_() >= *contract_->expTime)) {
    const Result result = Relist(family, period);
    if (result == Result::kUnknown) return RejectedPairAnswer();
    if (result == Result::kFailed) return {};
    listed = true;
  }
  text::Bytes answer;
  Result result = LiveTicker(contract_->instId, &answer);
  if (result == Result::kUnknown && !listed) {
    // Gone before its time as far as the clock here knows: the list decides.
    const Result relisted = Relist(family, period);
    if (relisted == Result::kUnknown) return RejectedPairAnswer();
    if (relisted == Result::kFailed) return {};
    result = LiveTicker(contract_->instId, &answer);
  }
  if (result == Result::kUnknown) return RejectedPairAnswer();
  return answer;
}

TickerRoute::Result TickerRoute::Relist(const std::string& family, std::string_view period) {
  contract_.reset();
  WebAnswer answer = fetch_(LiveUrl(live::kInstrumentsPath, family));
  if (Failed(answer)) return Result::kFailed;
  const live::InstrumentList list = live::ReadInstruments(TextOf(answer.body));
  if (const Result judged = Judge(list.envelope, answer.outcome.status); judged != Result::kPrice) {
    return judged;
  }
  contract_ = live::ChooseContract(list.rows, period, now_());
  if (!contract_) return Result::kUnknown;
  contractFamily_ = family;
  contractPeriod_ = std::string(period);
  return Result::kPrice;
}

TickerRoute::Result TickerRoute::LiveTicker(const std::string& instId, text::Bytes* answer) {
  WebAnswer web = fetch_(LiveUrl(live::kTickerPath, instId));
  if (Failed(web)) return Result::kFailed;
  const live::Ticker ticker = live::ReadTicker(TextOf(web.body));
  if (const Result judged = Judge(ticker.envelope, web.outcome.status); judged != Result::kPrice) {
    return judged;
  }
  if (!PriceText(ticker.last)) {
    trouble_ = text::Text(gbk::kUnreadable);
    return Result::kFailed;
  }
  if (instId != shownId_) {
    shownId_ = instId;
    shownTs_.reset();
    shown_.clear();
  }
  // An answer from a cache that lags behind the one shown is not shown: the
  // worker gets the shown one again.
  if (ticker.ts && shownTs_ && *ticker.ts < *shownTs_) {
    *answer = shown_;
    return Result::kPrice;
  }
  if (ticker.ts) shownTs_ = ticker.ts;
  const std::string seconds = ticker.ts ? std::to_string(*ticker.ts / 1000) : "0";
  shown_ = BytesOf(R"({"date":")" + seconds + R"(","ticker":{"last":")" + ticker.last + R"("}})");
  *answer = shown_;
  return Result::kPrice;
}

TickerRoute::Result TickerRoute::Judge(const live::Envelope& envelope, int status) {
  if (envelope.readable && envelope.code == live::kUnknownInstrument) return Result::kUnknown;
  if (!envelope.Ok()) {
    Refused(envelope, status);
    return Result::kFailed;
  }
  return Result::kPrice;
}

bool TickerRoute::Failed(const WebAnswer& answer) {
  if (answer.outcome.failure == Failure::kNone) return false;
  trouble_ = TroubleOf(answer.outcome.failure);
  return true;
}

void TickerRoute::Refused(const live::Envelope& envelope, int status) {
  if (!envelope.readable) {
    trouble_ = status != 200 ? HttpTrouble(status) : text::Text(gbk::kUnreadable);
    return;
  }
  trouble_ = text::Text(gbk::kExchangeSays);
  trouble_ += envelope.code;
  const std::string message = ShortMessage(envelope.msg);
  if (!message.empty()) {
    trouble_ += ' ';
    trouble_ += text::FromUtf8(message);
  }
}

}  // namespace monitor
