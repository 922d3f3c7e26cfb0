#include "monitor/LiveAnswers.h"

#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "json/Reader.h"

namespace monitor::live {
namespace {

// Deeper nesting or a longer answer than the exchange ever sends is not read.
constexpr json::ReadLimits kLimits{std::size_t{4} << 20, 64};

// Milliseconds as the exchange writes them: decimal digits only, few enough
// to fit.
std::optional<std::int64_t> Millis(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A string's content, or a number or literal as written; nothing for an
// object or an array.
std::optional<std::string> ScalarText(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::kString:
    case json::Kind::kNumber:
      return std::string(v.text);
    case json::Kind::kTrue:
      return "true";
    case json::Kind::kFalse:
      return "false";
    case json::Kind::kNull:
      return "null";
    case json::Kind::kObject:
    case json::Kind::kArray:
      break;
  }
  return std::nullopt;
}

// Reads an answer: its envelope, and each member of each object item of its
// "data" array with `member` (the item's index, the member's name, the
// value). Of a name given twice the last counts, as it does for the script
// engine: a second "data" starts the rows again (`restart`).
template <class Member, class Restart>
Envelope ReadEnvelope(std::string_view answer, Member&& member, Restart&& restart) {
  std::optional<std::string> code, msg;
  const bool read = json::Read(
      answer,
      [&](const json::Value& v) {
        if (v.path.empty()) return v.kind == json::Kind::kObject;
        if (json::PathIs(v.path, {"code"})) {
          code = v.kind == json::Kind::kString || v.kind == json::Kind::kNumber
                     ? std::optional<std::string>(v.text)
                     : std::nullopt;
        } else if (json::PathIs(v.path, {"msg"})) {
          msg = ScalarText(v);
        } else if (json::PathIs(v.path, {"data"})) {
          restart();
        } else if (json::PathIs(v.path, {"data", "[]"})) {
          if (v.kind == json::Kind::kObject) member(v.path[1].index, std::string_view(), v);
        } else if (v.path.size() == 3 && !v.path[2].item &&
                   json::PathIs(v.path.first(2), {"data", "[]"})) {
          member(v.path[1].index, std::string_view(v.path[2].name), v);
        }
        return true;
      },
      kLimits);
  Envelope envelope;
  if (!read || !code) return envelope;
  envelope.readable = true;
  envelope.code = *code;
  envelope.msg = msg.value_or("");
  return envelope;
}

}  // namespace

Ticker ReadTicker(std::string_view answer) {
  Ticker ticker;
  std::optional<std::string> last, ts;
  ticker.envelope = ReadEnvelope(
      answer,
      [&](std::size_t row, std::string_view name, const json::Value& v) {
        if (row != 0) return;
        if (name == "last") last = ScalarText(v);
        if (name == "ts") ts = ScalarText(v);
      },
      [&] {
        last.reset();
        ts.reset();
      });
  if (!ticker.envelope.readable) return ticker;
  ticker.last = last.value_or("");
  ticker.ts = Millis(ts);
  return ticker;
}

InstrumentList ReadInstruments(std::string_view answer) {
  InstrumentList list;
  // The times as written, beside their rows, until the end.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> times;
  list.envelope = ReadEnvelope(
      answer,
      [&](std::size_t, std::string_view name, const json::Value& v) {
        if (name.empty()) {  // a row begins
          list.rows.emplace_back();
          times.emplace_back();
          return;
        }
        Instrument& row = list.rows.back();
        std::optional<std::string> value = ScalarText(v);
        if (name == "instId") row.instId = value.value_or("");
        if (name == "instFamily") row.instFamily = value.value_or("");
        if (name == "alias") row.alias = value.value_or("");
        if (name == "state") row.state = value.value_or("");
        if (name == "expTime") times.back().first = std::move(value);
        if (name == "listTime") times.back().second = std::move(value);
      },
      [&] {
        list.rows.clear();
        times.clear();
      });
  if (!list.envelope.readable) {
    list.rows.clear();
    return list;
  }
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    list.rows[i].expTime = Millis(times[i].first);
    list.rows[i].listTime = Millis(times[i].second);
  }
  return list;
}

std::string InstrumentName(std::string_view pair) {
  std::string name(pair);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '_') c = '-';
  }
  return name;
}

}  // namespace monitor::live
