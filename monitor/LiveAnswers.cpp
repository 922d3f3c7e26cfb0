#include "monitor/LiveAnswers.h"

#include <functional>

namespace monitor::live {
namespace {

// Deeper nesting than any answer of the exchange has is refused, so hostile
// bytes cannot run the reader out of stack.
constexpr int kMaxDepth = 64;

// A reader of one JSON text that keeps only what the caller asks for and
// skips the rest without building it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  bool Failed() const { return failed_; }

  // True when nothing but white space is left.
  bool AtEnd() {
    SkipSpace();
    return i_ == s_.size();
  }

  bool Peek(char c) {
    SkipSpace();
    return i_ < s_.size() && s_[i_] == c;
  }

  // Reads the members of an object, calling `member` with each key; the
  // callback reads or skips the value.
  bool Object(int depth, const std::function<bool(const std::string&)>& member) {
    if (depth > kMaxDepth || !Take('{')) return Fail();
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(&key) || !Take(':') || !member(key)) return Fail();
    } while (Take(','));
    return Take('}') || Fail();
  }

  // Reads the items of an array, calling `item` for each.
  bool Array(int depth, const std::function<bool()>& item) {
    if (depth > kMaxDepth || !Take('[')) return Fail();
    if (Take(']')) return true;
    do {
      if (!item()) return Fail();
    } while (Take(','));
    return Take(']') || Fail();
  }

  // A string's text, or a number, true, false or null as written; any other
  // value is skipped and gives nothing.
  bool Scalar(std::optional<std::string>* out, int depth) {
    SkipSpace();
    if (i_ >= s_.size()) return Fail();
    const char c = s_[i_];
    if (c == '"') {
      std::string text;
      if (!String(&text)) return false;
      *out = std::move(text);
      return true;
    }
    if (c == '{' || c == '[') {
      *out = std::nullopt;
      return Skip(depth);
    }
    std::string word;
    if (!Word(&word)) return false;
    *out = std::move(word);
    return true;
  }

  bool Skip(int depth) {
    SkipSpace();
    if (i_ >= s_.size()) return Fail();
    switch (s_[i_]) {
      case '{':
        return Object(depth + 1, [&](const std::string&) { return Skip(depth + 1); });
      case '[':
        return Array(depth + 1, [&] { return Skip(depth + 1); });
      case '"': {
        std::string ignored;
        return String(&ignored);
      }
      default: {
        std::string ignored;
        return Word(&ignored);
      }
    }
  }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  void SkipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  bool Take(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }

  // A number or one of the three literals.
  bool Word(std::string* out) {
    SkipSpace();
    const std::size_t start = i_;
    if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else if (s_.compare(i_, 5, "false") == 0) {
      i_ += 5;
    } else {
      while (i_ < s_.size() &&
             (std::string_view("0123456789+-.eE").find(s_[i_]) != std::string_view::npos)) {
        ++i_;
      }
      if (i_ == start) return Fail();
    }
    out->assign(s_.substr(start, i_ - start));
    return true;
  }

  static void PutUtf8(std::string* out, std::uint32_t code) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool Hex4(std::uint32_t* code) {
    if (s_.size() - i_ < 4) return Fail();
    *code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) return Fail();
      *code = *code * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // A string, its escapes decoded (as UTF-8; a lone surrogate as U+FFFD).
  bool String(std::string* out) {
    if (!Take('"')) return Fail();
    out->clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail();
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return Fail();
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            const std::size_t back = i_;
            i_ += 2;
            std::uint32_t low = 0;
            if (!Hex4(&low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = back;  // not a pair: the second escape stands alone
            }
          }
          if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
          PutUtf8(out, code);
          break;
        }
        default:
          return Fail();
      }
    }
    return Fail();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

// Milliseconds as the exchange writes them: decimal digits only, few enough
// to fit.
std::optional<std::int64_t> Millis(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Or(const std::optional<std::string>& text) { return text ? *text : std::string(); }

// Reads the envelope of an answer, and each item of its "data" array with
// `row` (an object's member callback, called once per object item).
Envelope ReadEnvelope(std::string_view answer,
                      const std::function<bool(JsonReader&, const std::string&)>& member,
                      const std::function<void()>& rowDone) {
  JsonReader json(answer);
  Envelope envelope;
  std::optional<std::string> code, msg;
  const bool read = json.Object(1, [&](const std::string& key) {
    if (key == "code") return json.Scalar(&code, 1);
    if (key == "msg") return json.Scalar(&msg, 1);
    if (key != "data" || !json.Peek('[')) return json.Skip(1);
    return json.Array(2, [&] {
      if (!json.Peek('{')) return json.Skip(2);
      const bool ok = json.Object(3, [&](const std::string& name) { return member(json, name); });
      if (ok) rowDone();
      return ok;
    });
  });
  if (!read || json.Failed() || !json.AtEnd() || !code) return envelope;
  envelope.readable = true;
  envelope.code = *code;
  envelope.msg = Or(msg);
  return envelope;
}

}  // namespace

Ticker ReadTicker(std::string_view answer) {
  Ticker ticker;
  bool first = true;
  std::optional<std::string> last, ts;
  ticker.envelope = ReadEnvelope(
      answer,
      [&](JsonReader& json, const std::string& key) {
        std::optional<std::string> value;
        if (!json.Scalar(&value, 3)) return false;
        if (first && key == "last") last = value;
        if (first && key == "ts") ts = value;
        return true;
      },
      [&] { first = false; });
  if (!ticker.envelope.readable) return ticker;
  ticker.last = Or(last);
  ticker.ts = Millis(ts);
  return ticker;
}

InstrumentList ReadInstruments(std::string_view answer) {
  InstrumentList list;
  Instrument row;
  std::optional<std::string> expTime, listTime;
  list.envelope = ReadEnvelope(
      answer,
      [&](JsonReader& json, const std::string& key) {
        std::optional<std::string> value;
        if (!json.Scalar(&value, 3)) return false;
        if (key == "instId") row.instId = Or(value);
        if (key == "instFamily") row.instFamily = Or(value);
        if (key == "alias") row.alias = Or(value);
        if (key == "listTime") listTime = value;
        if (key == "state") row.state = Or(value);
        if (key == "expTime") expTime = value;
        return true;
      },
      [&] {
        row.expTime = Millis(expTime);
        row.listTime = Millis(listTime);
        list.rows.push_back(std::move(row));
        row = {};
        expTime.reset();
        listTime.reset();
      });
  if (!list.envelope.readable) list.rows.clear();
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

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace monitor::live
