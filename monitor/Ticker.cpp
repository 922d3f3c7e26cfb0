#include "monitor/Ticker.h"

#include <cstddef>
#include <initializer_list>
#include <memory>

namespace monitor {
namespace {

constexpr std::string_view kPricePath = "ticker.last";

text::Text Fetch(const Context& context, std::initializer_list<std::string_view> urlPieces) {
  text::Text url;
  for (std::string_view piece : urlPieces) url += piece;
  return text::BytesToText(context.fetch(url));
}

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
// the zeros at either end. Anything else goes to the engine: escapes in
// names, "__proto__", exponents, more digits, deep nesting, long answers.

constexpr std::size_t kQuickMaxSize = 64 * 1024;
constexpr int kQuickMaxDepth = 32;
constexpr std::size_t kQuickMaxDigits = 15;

class StrictJson {
 public:
  explicit StrictJson(std::string_view s) : s_(s) {}

  // The members of the object that the whole text is, through `member`
  // (name, value as written); false when the text is not that, or `member`
  // says no.
  template <typename OnMember>
  bool WholeObject(OnMember&& member) {
    SkipSpace();
    if (!Object(0, member)) return false;
    SkipSpace();
    return i_ == s_.size();
  }

 private:
  static constexpr auto kNone = [](std::string_view, std::string_view) { return true; };

  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool Digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  static bool Hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // A string; `plain` tells whether it holds no escape.
  bool String(bool& plain) {
    if (!At('"')) return false;
    ++i_;
    plain = true;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20 || c > 0x7e) return false;  // also every byte above ASCII
      if (c == '\\') {
        plain = false;
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= s_.size() || !Hex(s_[i_ + k])) return false;
          i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  bool Number() {
    if (At('-')) ++i_;
    if (At('0')) {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (At('.')) {
      ++i_;
      if (!Digits()) return false;
    }
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Value(int depth) {
    if (At('{')) return Object(depth + 1, kNone);
    if (At('[')) return Array(depth + 1);
    if (At('"')) {
      bool plain = true;
      return String(plain);
    }
    if (At('t')) return Literal("true");
    if (At('f')) return Literal("false");
    if (At('n')) return Literal("null");
    return Number();
  }

  bool Array(int depth) {
    if (depth > kQuickMaxDepth) return false;
    ++i_;
    SkipSpace();
    if (At(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!Value(depth)) return false;
      SkipSpace();
      if (At(']')) {
        ++i_;
        return true;
      }
      if (!At(',')) return false;
      ++i_;
    }
  }

  template <typename OnMember>
  bool Object(int depth, OnMember&& member) {
    if (depth > kQuickMaxDepth || !At('{')) return false;
    ++i_;
    SkipSpace();
    if (At('}')) {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      const std::size_t nameFrom = i_;
      bool plain = true;
      if (!String(plain) || !plain) return false;  // a name with escapes: the engine's
      const std::string_view name = s_.substr(nameFrom + 1, i_ - nameFrom - 2);
      if (name == "__proto__") return false;
      SkipSpace();
      if (!At(':')) return false;
      ++i_;
      SkipSpace();
      const std::size_t valueFrom = i_;
      if (!Value(depth)) return false;
      if (!member(name, s_.substr(valueFrom, i_ - valueFrom))) return false;
      SkipSpace();
      if (At('}')) {
        ++i_;
        return true;
      }
      if (!At(',')) return false;
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The one value of the member `name` of the object written as `object`;
// nothing when the member is missing or comes more than once.
std::optional<std::string_view> OnlyMember(std::string_view object, std::string_view name) {
  std::optional<std::string_view> found;
  bool twice = false;
  const bool ok = StrictJson(object).WholeObject([&](std::string_view n, std::string_view v) {
    if (n == name) {
      twice = twice || found.has_value();
      found = v;
    }
    return true;
  });
  if (!ok || twice) return std::nullopt;
  return found;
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

text::Text FetchSpotTicker(const Context& context, std::string_view pair) {
  return Fetch(context, {"https://", kApiHost, kSpotPath, pair});
}

text::Text FetchFuturesTicker(const Context& context, std::string_view pair,
                              std::string_view contractType) {
  return Fetch(context, {"https://", kApiHost, kFuturesPath, contractType, kFuturesSymbol, pair});
}

std::optional<text::Text> QuickLastPrice(std::string_view answer) {
  if (answer.size() > kQuickMaxSize) return std::nullopt;
  const std::optional<std::string_view> ticker = OnlyMember(answer, "ticker");
  if (!ticker || ticker->empty() || ticker->front() != '{') return std::nullopt;
  const std::optional<std::string_view> last = OnlyMember(*ticker, "last");
  if (!last || last->empty()) return std::nullopt;
  std::string_view number = *last;
  if (number.front() == '"') {
    number = number.substr(1, number.size() - 2);
    if (number.find('\\') != std::string_view::npos) return std::nullopt;
  } else if (number.find_first_of("eE") != std::string_view::npos) {
    return std::nullopt;
  }
  return PlainDecimal(number);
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
