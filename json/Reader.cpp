/*
 * Turns nlohmann/json's SAX callbacks into a flat stream of Value records, each handed to a
 * ValueSink with the path from the top of the text to that value. Handler keeps a stack of Steps
 * in path_, with the parallel vectors inArray_ and nextItem_. Open pushes a level, key names the
 * current object member, Place numbers array items and Close pops. ReadInto checks the size limit,
 * runs the parser strictly over the text, and turns a parser exception into false.
 */
#include "json/Reader.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

namespace json {
namespace {

// nlohmann/json's SAX events, turned into values with their paths.
class Handler {
 public:
  Handler(ValueSink sink, int maxDepth) : sink_(sink), maxDepth_(maxDepth) {}

  bool null() { return Scalar(Kind::kNull, {}); }
  bool boolean(bool value) { return Scalar(value ? Kind::kTrue : Kind::kFalse, {}); }
  bool number_integer(std::int64_t value) { return Integer(value); }
  bool number_unsigned(std::uint64_t value) { return Integer(value); }
  bool number_float(double, const std::string& written) { return Scalar(Kind::kNumber, written); }
  bool string(std::string& value) { return Scalar(Kind::kString, value); }
  bool binary(nlohmann::json::binary_t&) { return false; }  // not in JSON text

  bool start_object(std::size_t) { return Open(Kind::kObject, false); }
  bool start_array(std::size_t) { return Open(Kind::kArray, true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    // depth_ is at least 1 here, because the parser reports a key only inside an open object; the
    // name stays on the step until the next key overwrites it.
    path_[depth_ - 1].name = name;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    // Returning false makes sax_parse stop and return false, so malformed text reads as a failed
    // read.
    return false;
  }

 private:
  std::span<const Step> Path() const { return {path_.data(), depth_}; }

  // Where the next value sits: an array's next item; an object's member
  // already has its name from key().
  void Place() {
    if (depth_ == 0) return;
    Step& step = path_[depth_ - 1];
    // Each array item takes the next index, so in [a, b] a gets 0 and b gets 1; an object step
    // keeps the name that key() gave it.
    if (inArray_[depth_ - 1]) step.index = nextItem_[depth_ - 1]++;
  }

  bool Scalar(Kind kind, std::string_view text) {
    Place();
    return sink_(Value{Path(), kind, text});
  }

  template <class Number>
  bool Integer(Number value) {
    char digits[24];
    // 24 characters hold any 64-bit integer, since the longest, -9223372036854775808, has 20, so
    // to_chars cannot run out of room.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return Scalar(Kind::kNumber, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  bool Open(Kind kind, bool array) {
    Place();
    // The container is reported with its own path before its level is pushed. With maxDepth 64,
    // depth_ reaches 64, and the 65th nested opener is neither reported nor entered, which ends
    // the read.
    if (static_cast<int>(depth_) >= maxDepth_ || !sink_(Value{Path(), kind, {}})) return false;
    // path_ grows only when a new deepest level is reached; shallower levels reuse their slots,
    // which are reset below.
    if (path_.size() == depth_) {
      path_.emplace_back();
      inArray_.push_back(false);
      nextItem_.push_back(0);
    }
    path_[depth_].item = array;
    path_[depth_].name.clear();
    path_[depth_].index = 0;
    inArray_[depth_] = array;
    nextItem_[depth_] = 0;
    ++depth_;
    return true;
  }

  bool Close() {
    // The popped slot needs no reset, because the next Open at this depth resets it.
    --depth_;
    return true;
  }

  ValueSink sink_;
  int maxDepth_;
  // The steps of the open containers; the first depth_ are in use, the rest
  // keep their memory for the next.
  std::vector<Step> path_;
  std::vector<bool> inArray_;
  std::vector<std::size_t> nextItem_;
  std::size_t depth_ = 0;
};

}  // namespace

bool PathIs(std::span<const Step> path, std::initializer_list<std::string_view> pattern) {
  if (path.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : pattern) {
    const Step& step = path[i++];
    // "[]" matches an array item of any index; every other entry needs a member step of exactly
    // that name. For example, {"data", "[]", "last"} matches data, then item 3, then last.
    if (want == "[]" ? !step.item : (step.item || step.name != want)) return false;
  }
  return true;
}

bool ReadInto(std::string_view text, ValueSink sink, ReadLimits limits) {
  // Empty text is refused before parsing; a text of exactly maxBytes is still read.
  if (text.empty() || text.size() > limits.maxBytes) return false;
  Handler handler(sink, limits.maxDepth);
  try {
    // The result is false whenever the sink or parse_error stopped the parse.
    return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &handler,
                                     nlohmann::json::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace json
