#pragma once
// The one reader of the JSON that the exchange sends: strict JSON (RFC 8259:
// UTF-8 checked, no comments, nothing but white space after the value), read
// by nlohmann/json's SAX parser without building a tree (a UTF-8 byte order
// mark before the text is passed over). The caller sees
// every value once, in the order of the text, with where it sits, and keeps
// what it needs.
//
// Limits are the caller's: a text longer than `maxBytes`, or nested deeper
// than `maxDepth` objects and arrays, is not read. A name that comes twice in
// one object is reported twice; which of the two counts is the caller's to
// say (the script engine, and so the program's other readings, take the
// last).

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace json {

struct ReadLimits {
  std::size_t maxBytes = std::size_t{1} << 20;
  int maxDepth = 64;
};

// One step of the way from the top to a value: a member of an object, by
// its name (escapes decoded), or an item of an array, by its index.
struct Step {
  std::string name;
  std::size_t index = 0;
  bool item = false;
};

enum class Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

struct Value {
  std::span<const Step> path;  // empty for the whole text
  Kind kind;
  // A string's content (UTF-8, escapes decoded) or a number as written
  // (an integer in its shortest form: "-0" as "0"); empty for the others.
  // Valid during the call only.
  std::string_view text;
};

// True when `path` is `pattern`: a name step for each name, an item step
// (any index) for each "[]".
bool PathIs(std::span<const Step> path, std::initializer_list<std::string_view> pattern);

// Reads `text`, calling `on(const Value&)` for every value (an object or an
// array when it opens), and stopping when it returns false. True when the
// whole text is one JSON value within the limits and `on` never said stop.
template <class On>
bool Read(std::string_view text, On&& on, ReadLimits limits = {});

// --- the non-template part ---------------------------------------------------

class ValueSink {
 public:
  template <class On>
    requires(!std::is_same_v<std::remove_cvref_t<On>, ValueSink>)
  explicit ValueSink(On& on)
      : target_(const_cast<void*>(static_cast<const void*>(&on))),
        call_([](void* t, const Value& v) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<On>*>(t))(v));
        }) {}
  bool operator()(const Value& value) const { return call_(target_, value); }

 private:
  void* target_;
  bool (*call_)(void*, const Value&);
};

bool ReadInto(std::string_view text, ValueSink sink, ReadLimits limits);

template <class On>
bool Read(std::string_view text, On&& on, ReadLimits limits) {
  return ReadInto(text, ValueSink(on), limits);
}

}  // namespace json
