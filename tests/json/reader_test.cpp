// The reader of the exchange's JSON: what it takes as JSON, the values and
// paths it hands out, and its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/Reader.h"

namespace {

// Every value as "path=kind:text", a path written a.b[0].
std::vector<std::string> Values(const std::string& text, json::ReadLimits limits = {},
                                bool* read = nullptr) {
  // Indexed by the kind's integer value, so the names have to stay in the order in which the kinds
  // are numbered.
  static const char* const kKinds[] = {"object", "array", "string", "number",
                                       "true",   "false", "null"};
  std::vector<std::string> out;
  const bool ok = json::Read(
      text,
      [&](const json::Value& v) {
        std::string path;
        for (const json::Step& s : v.path) {
          // An item step adds "[index]" and a name step adds the name, with a dot only once the
          // path holds something. Steps data, item 0 and last give "data[0].last", and the root's
          // empty path gives a line starting with "=".
          path += s.item ? "[" + std::to_string(s.index) + "]" : (path.empty() ? "" : ".") + s.name;
        }
        out.push_back(path + "=" + kKinds[static_cast<int>(v.kind)] + ":" + std::string(v.text));
        // Returning true lets the reader go on to the next value; the stopping test below returns
        // false instead.
        return true;
      },
      limits);
  if (read) *read = ok;
  // The marker keeps a failed read from matching the list that a successful read would give.
  if (!ok) out.push_back("(not read)");
  return out;
}

using V = std::vector<std::string>;

// The root comes first with an empty path, each container comes before its members, and containers
// carry no text.
TEST(Reader, ValuesWithTheirPlaces) {
  EXPECT_EQ(Values(R"({"code":"0","data":[{"last":"1.50","ts":17},[true,null]],"n":-0})"),
            (V{"=object:", "code=string:0",
               "data=array:", "data[0]=object:", "data[0].last=string:1.50", "data[0].ts=number:17",
               "data[1]=array:", "data[1][0]=true:", "data[1][1]=null:", "n=number:0"}));
  // Numbers as written (beyond 64 bits too); names and strings decoded; a
  // name twice, twice.
  EXPECT_EQ(
      Values(R"({"a\u0062":"\u00e9\n","x":1.50e3,"x":18446744073709551616})"),
      (V{"=object:", "ab=string:\xc3\xa9\n", "x=number:1.50e3", "x=number:18446744073709551616"}));
}

TEST(Reader, TakesStrictJsonOnly) {
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"a bare value", "5", true},
      {"white space around", " \r\n\t{} ", true},
      {"empty", "", false},
      {"trailing text", "{} x", false},
      {"two values", "{}{}", false},
      {"trailing comma", "[1,]", false},
      {"comment", "{/* */}", false},
      {"single quotes", "{'a':1}", false},
      {"bare name", "{a:1}", false},
      {"leading zero", "[01]", false},
      {"NaN", "[NaN]", false},
      {"too big a number", "[1e999]", false},
      {"control byte in a string", "[\"a\x01\"]", false},
      {"bad UTF-8", "[\"\xff\"]", false},
      {"lone surrogate", R"(["\ud800"])", false},
      {"a byte order mark before it", "\xef\xbb\xbf{}", true},
      {"unclosed", R"({"a":[1)", false},
  };
  for (const auto& c : cases) {
    bool read = false;
    // Only whether the read succeeds is compared; the case's name labels any failure.
    Values(c.text, {}, &read);
    EXPECT_EQ(read, c.read) << c.name;
  }
}

TEST(Reader, LimitsAndStopping) {
  const std::string deep = "[[[[]]]]";  // four levels
  bool read = false;
  // The limits read as byte size, then depth. Four nested arrays pass with depth 4 and fail with
  // 3, and the eight-byte text passes with size 8 and fails with 7.
  Values(deep, {64, 4}, &read);
  EXPECT_TRUE(read) << "at the depth limit";
  Values(deep, {64, 3}, &read);
  EXPECT_FALSE(read) << "one level deeper than the limit";
  Values(deep, {deep.size(), 64}, &read);
  EXPECT_TRUE(read) << "at the size limit";
  Values(deep, {deep.size() - 1, 64}, &read);
  EXPECT_FALSE(read) << "a byte longer than the limit";

  int calls = 0;
  // The callback sees the array and then 1. On that second call ++calls makes 2 and it returns
  // false, so Read stops with false and 2 and 3 are never reported.
  EXPECT_FALSE(json::Read(R"([1,2,3])", [&](const json::Value&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2) << "nothing after the caller said stop";
}

TEST(Reader, PathIs) {
  std::vector<json::Step> path(3);
  path[0].name = "data";
  path[1].item = true;
  path[2].name = "last";
  // A pattern entry "[]" matches an item step and any other entry matches a name. The lengths must
  // be equal, "0" does not match an item step, and "[]" does not match the name step data.
  EXPECT_TRUE(json::PathIs(path, {"data", "[]", "last"}));
  EXPECT_FALSE(json::PathIs(path, {"data", "[]"}));
  EXPECT_FALSE(json::PathIs(path, {"data", "0", "last"}));
  EXPECT_FALSE(json::PathIs(path, {"[]", "[]", "last"}));
}

}  // namespace
