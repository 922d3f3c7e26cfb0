#include "monitor/Ticker.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "json/Reader.h"

namespace monitor {
namespace {

constexpr std::string_view kPricePath = "ticker.last";

// --- The read without the engine ---------------------------------------------
//
// The engine runs the answer as script, takes "ticker.last" out as JSON text,
// runs that again in a second engine (a string's content is run as script
// itself) and writes the result as JSON. For strict JSON in printable ASCII
// that is what JSON means: own members, the last of a name counts, escapes
// mean what they say. Where "last" is a plain decimal the result is that
// number as the engine writes it: the shortest digits that give the same
// number back, and any decimal of at most 15 significant digits is the only
// one of that length for its number, so those digits are its own, without
// the zeros at either end. Anything else goes to the engine: bytes beyond
// printable ASCII, "__proto__", a name twice, exponents, more digits, deep
// nesting, long answers.

constexpr std::size_t kQuickMaxSize = 64 * 1024;
constexpr int kQuickMaxDepth = 32;
constexpr std::size_t kQuickMaxDigits = 15;

// Strict JSON needs no other bytes than these, outside strings and in them
// (escapes aside); anything else is the engine's to read.
bool PrintableAscii(std::string_view s) {
  for (char c : s) {
    if ((c < 0x20 || c > 0x7e) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The one "ticker.last" of a whole-object answer, when that is a string or
// a number: its text (a string's content) and whether it was a string.
struct LastMember {
  text::Text text;
  bool isString = false;
};

std::optional<LastMember> OnlyLast(std::string_view answer) {
  int tickers = 0;
  int lasts = 0;
  bool tickerIsObject = false;
  LastMember last;
  bool lastIsScalar = false;
  const bool read =
      json::Read(answer,
                 [&](const json::Value& v) {
                   if (v.path.empty()) return v.kind == json::Kind::kObject;
                   // The engine gives this name a meaning JSON does not.
                   if (!v.path.back().item && v.path.back().name == "__proto__") return false;
                   if (json::PathIs(v.path, {"ticker"})) {
                     ++tickers;
                     tickerIsObject = v.kind == json::Kind::kObject;
                   } else if (json::PathIs(v.path, {"ticker", "last"})) {
                     ++lasts;
                     lastIsScalar = v.kind == json::Kind::kString || v.kind == json::Kind::kNumber;
                     last.isString = v.kind == json::Kind::kString;
                     last.text.assign(v.text);
                   }
                   return true;
                 },
                 {kQuickMaxSize, kQuickMaxDepth});
  // A name twice is the engine's to settle.
  if (!read || tickers != 1 || !tickerIsObject || lasts != 1 || !lastIsScalar) return std::nullopt;
  return last;
}

// A plain decimal ("-12.50"; no exponent, no leading zeros) as the engine
// writes its number, when that is its own digits without an exponent.
std::optional<text::Text> PlainDecimal(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  const std::size_t point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view part =
      point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  const auto allDigits = [](std::string_view d) {
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (whole.empty() || !allDigits(whole) || !allDigits(part)) return std::nullopt;
  if (point != std::string_view::npos && part.empty()) return std::nullopt;
  if (whole.size() > 1 && whole.front() == '0')
    return std::nullopt;  // "007" is octal to the engine

  // The significant digits and where the point falls among them.
  text::Text digits;
  digits.reserve(whole.size() + part.size());
  digits.append(whole).append(part);
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  if (lead == digits.size()) return text::Text("0");  // zero, "-0" too
  std::size_t end = digits.size();
  while (digits[end - 1] == '0') --end;
  const text::Text sig = digits.substr(lead, end - lead);
  const long k = static_cast<long>(sig.size());
  const long n = static_cast<long>(whole.size()) - static_cast<long>(lead);
  if (sig.size() > kQuickMaxDigits || n > 21 || n <= -6) return std::nullopt;

  text::Text out = negative ? "-" : "";
  if (k <= n) {
    out += sig;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (n > 0) {
    out.append(sig, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(sig, static_cast<std::size_t>(n));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += sig;
  }
  return out;
}

}  // namespace

TickerRequest SpotTicker(std::string_view pair) {
  TickerRequest request;
  request.url.append("https://").append(kApiHost).append(kSpotPath).append(pair);
  request.market = Market::kSpot;
  request.pair = pair;
  return request;
}

TickerRequest FuturesTicker(std::string_view pair, std::string_view contractType) {
  TickerRequest request;
  request.url.append("https://").append(kApiHost).append(kFuturesPath);
  request.url.append(contractType).append(kFuturesSymbol).append(pair);
  request.market = Market::kFutures;
  request.pair = pair;
  request.contractType = contractType;
  return request;
}

std::optional<text::Text> QuickLastPrice(std::string_view answer) {
  if (answer.size() > kQuickMaxSize || !PrintableAscii(answer)) return std::nullopt;
  const std::optional<LastMember> last = OnlyLast(answer);
  if (!last || last->text.empty()) return std::nullopt;
  // The engine reads a number with an exponent its own way.
  if (!last->isString && last->text.find_first_of("eE") != text::Text::npos) return std::nullopt;
  return PlainDecimal(last->text);
}

std::optional<text::Text> PriceAsShown(std::string_view decimal) {
  if (std::optional<text::Text> plain = PlainDecimal(decimal)) return plain;
  // Beyond the plain decimals: the same number in the engine's way of
  // writing one (ECMAScript's Number::toString), from the shortest digits
  // that give the number back.
  double number = 0;
  const auto [end, error] =
      std::from_chars(decimal.data(), decimal.data() + decimal.size(), number);
  if (error != std::errc() || end != decimal.data() + decimal.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const bool negative = sci.front() == '-';
  const std::size_t e = sci.find('e');
  text::Text sig;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') sig += c;
  }
  if (sig == "0") return text::Text("0");
  const long n = std::strtol(text::Text(sci.substr(e + 1)).c_str(), nullptr, 10) + 1;
  const long k = static_cast<long>(sig.size());
  text::Text out = negative ? "-" : "";
  if (k <= n && n <= 21) {
    out += sig;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(sig, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(sig, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += sig;
  } else {
    out += sig.front();
    if (k > 1) {
      out += '.';
      out.append(sig, 1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::labs(n - 1));
  }
  return out;
}

text::Text ReadLastPrice(json::JsonObject& json, std::string_view answer) {
  if (std::optional<text::Text> price = QuickLastPrice(answer)) return *std::move(price);
  return ReadLastPriceByEngine(json, answer);
}

text::Text ReadLastPriceByEngine(json::JsonObject& json, std::string_view answer) {
  json.Parse(answer);
  std::unique_ptr<json::JsonObject> last = json.GetMemberObject(kPricePath);
  text::Text price = last->ToJsonText();
  last->Destroy();
  return price;
}

}  // namespace monitor
