#include "monitor/TickerRoute.h"

#include <algorithm>

#include "monitor/Texts.h"
#include "monitor/Ticker.h"
#include "platform/net/Internet.h"

namespace monitor {
namespace {

using http::Failure;

// A list that still holds a contract past its expiry (the exchange's list
// can lag behind its roll) is read again at most this often.
constexpr std::int64_t kRelistEveryMs = 5000;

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

std::string_view TextOf(const text::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A message of the exchange on one line, at most `longest` bytes of it.
std::string OneLine(std::string_view msg, std::size_t longest) {
  std::string out;
  for (char c : msg) {
    if (out.size() >= longest) break;
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out;
}

// What the status bar has room for, and what its tooltip shows at most.
constexpr std::size_t kShortMessage = 120;
constexpr std::size_t kWholeMessage = 2000;

bool UnknownPair(const live::Envelope& envelope) {
  return envelope.readable &&
         (envelope.code == live::kUnknownInstrument || envelope.code == live::kParameterError ||
          envelope.code == live::kParameterEmpty);
}

// The host refuses the user's region or address: other hosts may not.
bool RegionRefused(const http::WebOutcome& outcome, const live::Envelope& envelope) {
  if (outcome.failure != Failure::kNone) return false;
  if (envelope.readable) return envelope.code == "50051" || envelope.code == "50121";
  return outcome.status == 403 || outcome.status == 451;
}

// The reason a user can act on, first in the status bar; empty for others.
std::string_view ReasonOf(const live::Envelope& envelope, int status) {
  if (envelope.readable) {
    if (envelope.code == "50051") return gbk::kRegionRefused;
    if (envelope.code == "50121") return gbk::kAddressRefused;
    if (envelope.code == "50011") return gbk::kTooManyRequests;
    return {};
  }
  if (status == 451) return gbk::kRegionRefused;
  if (status == 429) return gbk::kTooManyRequests;
  return {};
}

// A typed pair without the white space around it (full-width spaces too).
text::Text Trimmed(std::string_view typed) {
  const std::size_t first = typed.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  typed = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
  return text::Trim(typed);
}

bool Global(std::string_view host) {
  return std::find(std::begin(live::kGlobalHosts), std::end(live::kGlobalHosts), host) !=
         std::end(live::kGlobalHosts);
}

}  // namespace

template <class Read>
struct TickerRoute::Reply {
  WebAnswer web;
  Read read;
  std::string_view host;
};

std::optional<std::string> ChosenHost(std::string_view typed, std::string* why) {
  std::string_view host = typed;
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.ends_with("/")) host.remove_suffix(1);
  std::string out;
  bool ok = !host.empty() && host.size() <= 253 && host.front() != '.' && host.front() != '-' &&
            host.back() != '.' && host.find("..") == std::string_view::npos;
  for (char c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    out += c;
  }
  if (ok) return out;
  if (why) *why = "not a host name: \"" + OneLine(typed, 80) + "\"";
  return std::nullopt;
}

TickerRoute::TickerRoute(WebFetch fetch, WallClock now, std::string host)
    : fetch_(std::move(fetch)), now_(std::move(now)), chosenHost_(std::move(host)) {}

std::string_view TickerRoute::ServingHost() const {
  if (!live_) return {};
  if (!chosenHost_.empty()) return Global(chosenHost_) ? std::string_view() : chosenHost_;
  return regional_;
}

TickerAnswer TickerRoute::Fetch(const TickerRequest& request) {
  trouble_.clear();
  detail_.clear();
  if (!live_) {
    WebAnswer answer = fetch_(request.url);
    if (!Gone(answer.outcome)) {
      // The old service answered (or failed on the way): its answer goes to
      // the worker as it came.
      TickerAnswer body = TickerAnswer::Body(text::BytesToText(answer.body));
      if (answer.outcome.failure != Failure::kNone) {
        body.why = TroubleOf(answer.outcome.failure);
      } else if (answer.outcome.status >= 300) {
        body.why = HttpTrouble(answer.outcome.status);
      }
      return body;
    }
    live_ = true;
  }
  return FetchLive(request);
}

TickerAnswer TickerRoute::Answer(Result result, TickerAnswer price) {
  switch (result) {
    case Result::kPrice:
      return price;
    case Result::kUnknown:
      return {TickerAnswer::Kind::kUnknownPair, {}, {}, {}, {}};
    case Result::kFailed:
      break;
  }
  return {TickerAnswer::Kind::kNoPrice, {}, {}, {}, trouble_};
}

TickerAnswer TickerRoute::FetchLive(const TickerRequest& request) {
  // The old URL holds the pair as typed; the instrument's name has no
  // spaces around it.
  const std::string name = live::InstrumentName(Trimmed(request.pair));
  if (request.market == Market::kFutures) return Futures(name, request.contractType);
  TickerAnswer answer;
  const Result result = LiveTicker(name, &answer);
  return Answer(result, std::move(answer));
}

TickerAnswer TickerRoute::Futures(const std::string& family, std::string_view period) {
  const std::int64_t machineNow = now_();
  const std::int64_t now = exchangeClock_.Now(machineNow);
  bool listed = false;
  // The names move when the list's earliest contract expires, whichever
  // contract is in use: a list read before that is read again at once. One
  // read after it that still holds the contract lags behind the exchange's
  // roll, and is read again now and then, as is one that lacks a period's
  // new contract.
  const std::optional<std::int64_t> earliest = live::EarliestExpiry(rows_, family);
  const bool passed = earliest && *earliest <= now;
  const bool due = machineNow - listedAt_ >= kRelistEveryMs || machineNow < listedAt_;
  if (listFamily_ != family || (passed && (listedAtExchange_ < *earliest || due)) ||
      (relist_ && due)) {
    const Result result = Relist(family);
    if (result != Result::kPrice) return Answer(result);
    listed = true;
  }
  std::optional<live::Instrument> contract = live::ChooseContract(rows_, family, period, now);
  if (!contract) {
    // Right after the names moved, the period's new contract may not be
    // listed yet: wait for it rather than call the pair wrong.
    if (live::JustRolled(now)) {
      relist_ = true;
      trouble_ = text::Text(gbk::kNotListedYet);
      return Answer(Result::kFailed);
    }
    return Answer(Result::kUnknown);
  }
  TickerAnswer answer;
  Result result = LiveTicker(contract->instId, &answer);
  if (result == Result::kUnknown && !listed) {
    // Gone before its time as far as the clock here knows: the list decides.
    if (const Result relisted = Relist(family); relisted != Result::kPrice) {
      return Answer(relisted);
    }
    contract = live::ChooseContract(rows_, family, period, now);
    if (!contract) return Answer(Result::kUnknown);
    result = LiveTicker(contract->instId, &answer);
  }
  if (result == Result::kUnknown && contract->state == "preopen") {
    // A contract listed but not open yet may have no ticker.
    trouble_ = text::Text(gbk::kNoTradeYet);
    trouble_ += contract->instId;
    return Answer(Result::kFailed);
  }
  return Answer(result, std::move(answer));
}

TickerRoute::Result TickerRoute::Relist(const std::string& family) {
  Reply reply = Ask(live::kInstrumentsPath, family, &live::ReadInstruments);
  if (Failed(reply.web)) return Result::kFailed;
  if (const Result judged = Judge(reply.read.envelope, reply.web.outcome.status, reply.host);
      judged != Result::kPrice) {
    return judged;
  }
  rows_ = std::move(reply.read.rows);
  listFamily_ = family;
  listedAt_ = now_();
  listedAtExchange_ = exchangeClock_.Now(listedAt_);
  relist_ = false;
  // A family the exchange lists nothing of is not one.
  const bool any = std::any_of(rows_.begin(), rows_.end(), [&](const live::Instrument& row) {
    return live::OfFamily(row, family);
  });
  return any ? Result::kPrice : Result::kUnknown;
}

TickerRoute::Result TickerRoute::LiveTicker(const std::string& instId, TickerAnswer* answer) {
  Reply reply = Ask(live::kTickerPath, instId, &live::ReadTicker);
  if (Failed(reply.web)) return Result::kFailed;
  const live::Ticker& ticker = reply.read;
  if (const Result judged = Judge(ticker.envelope, reply.web.outcome.status, reply.host);
      judged != Result::kPrice) {
    return judged;
  }
  if (ticker.ts) exchangeClock_.Observe(*ticker.ts, now_());
  if (ticker.last.empty()) {
    // Listed, and no trade yet.
    trouble_ = text::Text(gbk::kNoTradeYet);
    trouble_ += instId;
    return Result::kFailed;
  }
  const std::optional<text::Text> price =
      PriceText(ticker.last) ? PriceAsShown(ticker.last) : std::nullopt;
  if (!price) {
    trouble_ = text::Text(gbk::kUnreadable);
    return Result::kFailed;
  }
  if (instId != shownId_) {
    shownId_ = instId;
    shownTs_.reset();
  }
  // An answer from a cache that lags behind the one shown is not shown: the
  // worker gets the shown one again.
  if (ticker.ts && shownTs_ && *ticker.ts < *shownTs_) {
    *answer = shown_;
    return Result::kPrice;
  }
  if (ticker.ts) shownTs_ = ticker.ts;
  shown_ = {TickerAnswer::Kind::kPrice, {}, *price, ticker.ts, {}};
  *answer = shown_;
  return Result::kPrice;
}

template <class Read>
TickerRoute::Reply<Read> TickerRoute::AskHost(std::string_view host, std::string_view path,
                                              std::string_view value,
                                              Read (*read)(std::string_view)) {
  const std::string url = std::string("https://")
                              .append(host)
                              .append(path)
                              .append(platform::net::EscapeQueryValue(value));
  Reply<Read> reply{fetch_(url), {}, host};
  if (reply.web.outcome.failure == Failure::kNone) reply.read = read(TextOf(reply.web.body));
  return reply;
}

template <class Read>
TickerRoute::Reply<Read> TickerRoute::Ask(std::string_view path, std::string_view value,
                                          Read (*read)(std::string_view)) {
  refusals_.clear();
  if (!chosenHost_.empty()) return AskHost(chosenHost_, path, value, read);
  if (!regional_.empty()) return AskHost(regional_, path, value, read);

  Reply reply = AskHost(global_, path, value, read);
  if (reply.web.outcome.failure == Failure::kResolve && global_ == live::kGlobalHosts[0]) {
    // The documented host's name does not resolve here: the older one.
    reply = AskHost(live::kGlobalHosts[1], path, value, read);
    if (reply.web.outcome.failure != Failure::kResolve) global_ = live::kGlobalHosts[1];
  }
  if (!RegionRefused(reply.web.outcome, reply.read.envelope)) return reply;

  // The global host does not serve this user: a regional market may.
  Reply refused = std::move(reply);
  text::Text said;
  for (std::string_view host : live::kRegionalHosts) {
    Reply other = AskHost(host, path, value, read);
    if (other.web.outcome.failure == Failure::kNone && other.read.envelope.Ok()) {
      regional_ = host;
      return other;
    }
    said += '\n';
    said.append(host);
    said += gbk::kReasonEnd;
    if (other.web.outcome.failure != Failure::kNone) {
      said += TroubleOf(other.web.outcome.failure);
    } else if (other.read.envelope.readable) {
      said += other.read.envelope.code;
      said += ' ';
      said += text::FromUtf8(OneLine(other.read.envelope.msg, kWholeMessage));
    } else {
      said += HttpTrouble(other.web.outcome.status);
    }
  }
  refusals_ = std::move(said);
  return refused;
}

TickerRoute::Result TickerRoute::Judge(const live::Envelope& envelope, int status,
                                       std::string_view host) {
  if (UnknownPair(envelope)) return Result::kUnknown;
  if (!envelope.Ok()) {
    Refused(envelope, status, host);
    return Result::kFailed;
  }
  return Result::kPrice;
}

bool TickerRoute::Failed(const WebAnswer& answer) {
  if (answer.outcome.failure == Failure::kNone) return false;
  trouble_ = TroubleOf(answer.outcome.failure);
  return true;
}

void TickerRoute::Refused(const live::Envelope& envelope, int status, std::string_view host) {
  const std::string_view reason = ReasonOf(envelope, status);
  // What the host said: its code and message, or else how it answered.
  text::Text said;
  if (!envelope.readable) {
    said = status != 200 ? HttpTrouble(status) : text::Text(gbk::kUnreadable);
  } else {
    said = envelope.code;
  }
  const std::string message = envelope.readable ? OneLine(envelope.msg, kShortMessage) : "";

  // The status bar: the reason a user can act on first.
  if (!reason.empty()) {
    trouble_.assign(reason);
    trouble_ += gbk::kReasonEnd;
  } else {
    trouble_ = envelope.readable ? text::Text(gbk::kExchangeSays) : text::Text();
  }
  trouble_ += said;
  if (!message.empty()) {
    trouble_ += ' ';
    trouble_ += text::FromUtf8(message);
  }

  // The tooltip: the whole message and which host said it, where the status
  // bar part has no room for that.
  const std::string whole = envelope.readable ? OneLine(envelope.msg, kWholeMessage) : "";
  if (whole.size() <= message.size() && reason.empty() && refusals_.empty()) return;
  if (!reason.empty()) {
    detail_.assign(reason);
    detail_ += '\n';
  }
  detail_.append(host);
  detail_ += gbk::kReasonEnd;
  detail_ += said;
  if (!whole.empty()) {
    detail_ += ' ';
    detail_ += text::FromUtf8(whole);
  }
  detail_ += refusals_;
}

}  // namespace monitor
