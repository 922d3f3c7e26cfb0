// The worker's read of the price without the script engine: for every
// answer it takes, its result must be the engine's byte for byte, and it
// must leave to the engine every answer whose result it cannot know.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/JsonObject.h"
#include "monitor/Ticker.h"

namespace {

// One answer and whether the read without the engine must take it; a taken answer's text must
// equal the engine's, and a declined one is left wholly to the engine.
struct Case {
  const char* name;
  std::string answer;
  bool quick;  // whether the read without the engine takes it
};

// Splices `last` verbatim as the value of ticker.last between sibling members, so a quoted
// argument makes a JSON string and an unquoted one a number, and the reader has to pick `last` out
// from among `buy`, `high` and `low`.
std::string Ticker(const std::string& last) {
  return R"({"date":"1700000000","ticker":{"buy":"33.09","high":"34","last":)" + last +
         R"(,"low":"32"}})";
}

// Each case is read three ways: the quick read alone, the engine alone, and ReadLastPrice, which
// must give the engine's text whether it takes the quick path or not.
TEST(QuickLastPrice, GivesTheEnginesTextOrLeavesItToTheEngine) {
  const Case cases[] = {
      {"string", Ticker(R"("33.10")"), true},
      {"number", Ticker("33.10"), true},
      {"integer with zeros", Ticker(R"("1200")"), true},
      {"zero", Ticker(R"("0")"), true},
      {"zeros after the point", Ticker(R"("0.000")"), true},
      {"minus zero", Ticker(R"("-0")"), true},
      {"minus zero number", Ticker("-0.0"), true},
      {"negative", Ticker(R"("-5.250")"), true},
      {"small", Ticker(R"("0.000001")"), true},
      {"too small for plain digits", Ticker(R"("0.0000001")"), false},
      {"fifteen digits", Ticker(R"("123456789.012345")"), true},
      {"sixteen digits", Ticker(R"("1234567890.123456")"), false},
      {"twenty-one places", Ticker(R"("100000000000000000000")"), true},
      {"twenty-two places", Ticker(R"("1000000000000000000000")"), false},
      {"leading zero is octal", Ticker(R"("007")"), false},
      {"leading zero, not octal", Ticker(R"("08")"), false},
      {"exponent", Ticker(R"("1e5")"), false},
      {"exponent number", Ticker("1e5"), false},
      {"hex", Ticker(R"("0x10")"), false},
      {"words", Ticker(R"("abc")"), false},
      {"NaN", Ticker(R"("NaN")"), false},
      {"empty", Ticker(R"("")"), false},
      {"space", Ticker(R"(" 5")"), false},
      {"point without digits", Ticker(R"("5.")"), false},
      {"escape in the price", Ticker(R"("\u0035")"), true},
      {"null", Ticker("null"), false},
      {"object", Ticker(R"({"a":1})"), false},
      {"escapes elsewhere", R"({"note":"a\"b\\c\u00e9\n","ticker":{"last":"7.5"}})", true},
      {"nested and spaced",
       " {\"x\":[1,{\"y\":[true,false,null,-1.5e3]}],\r\n\t\"ticker\" : "
       "{ \"last\" : \"2.5\" } } ",
       true},
      {"no last", R"({"ticker":{"buy":"1"}})", false},
      {"no ticker", R"({"last":"1"})", false},
      {"ticker not an object", R"({"ticker":"1"})", false},
      {"last twice", R"({"ticker":{"last":"1","last":"2"}})", false},
      {"ticker twice", R"({"ticker":{"last":"1"},"ticker":{"last":"2"}})", false},
      {"escaped name", R"({"tick\u0065r":{"last":"1"}})", true},
      {"escaped __proto__", R"({"\u005f_proto__":{"x":1},"ticker":{"last":"1"}})", false},
      {"lone surrogate", R"({"n":"\ud800","ticker":{"last":"1"}})", false},
      {"__proto__", R"({"__proto__":{"x":1},"ticker":{"last":"1"}})", false},
      {"non-ASCII", "{\"n\":\"\xe2\x80\xa8\",\"ticker\":{\"last\":\"1\"}}", false},
      {"trailing text", R"({"ticker":{"last":"1"}}, 5)", false},
      {"trailing comma", R"({"ticker":{"last":"1"},})", false},
      {"single quotes", R"({'ticker':{'last':'1'}})", false},
      {"bare names", R"({ticker:{last:"1"}})", false},
      {"script", R"((function(){return {"ticker":{"last":"9"}}})())", false},
      {"array at the top", R"([{"ticker":{"last":"1"}}])", false},
      {"deep", std::string(40, '[') + std::string(40, ']'), false},
      {"deep beside the ticker",
       R"({"a":)" + std::string(40, '[') + std::string(40, ']') + R"(,"ticker":{"last":"1"}})",
       false},
      {"error answer", R"({"error_code":1007})", false},
      {"not JSON", "<html>busy</html>", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt means the quick read declined; the expectation below checks that it declines exactly
    // the cases marked false.
    const std::optional<std::string> quick = monitor::QuickLastPrice(c.answer);
    EXPECT_EQ(quick.has_value(), c.quick);
    // Each read gets its own JsonObject, so the ReadLastPrice call below never sees the object
    // this engine read filled.
    json::JsonObject byEngine;
    const std::string engine = monitor::ReadLastPriceByEngine(byEngine, c.answer);
    // Only a taken answer is compared, because the engine's text is the reference and a declined
    // case has no quick text to hold against it.
    if (quick) {
      EXPECT_EQ(*quick, engine);
    }
    json::JsonObject reader;
    // Held for every case, taken or declined, so the combined read is never distinguishable from
    // the engine's.
    EXPECT_EQ(monitor::ReadLastPrice(reader, c.answer), engine);
  }
}

}  // namespace
