// The exchange's current answers read, the contract chosen, and which
// service a worker run's route asks, against answers shaped as the exchange
// documents them; the network is a scripted fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/Contracts.h"
#include "monitor/LiveAnswers.h"
#include "monitor/Ticker.h"
#include "monitor/TickerRoute.h"

namespace {

using http::Failure;
using monitor::TickerRoute;
using monitor::WebAnswer;
namespace live = monitor::live;

// Friday 08:00 UTC expiries, December 2024 to June 2025.
constexpr std::int64_t kMinute = 60000;
// All times are milliseconds since the epoch; each weekly constant below is exactly 7 * kDay after
// the one before it, and kMar28 and kJun27 are each 91 days (13 weeks) after the quarterly before
// them.
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kDec13 = 1734076800000;  // BTC-USD-241213
constexpr std::int64_t kDec20 = 1734681600000;  // BTC-USD-241220
constexpr std::int64_t kDec27 = 1735286400000;  // BTC-USD-241227, itself a quarterly date
constexpr std::int64_t kJan03 = 1735891200000;  // BTC-USD-250103
constexpr std::int64_t kMar28 = 1743148800000;  // BTC-USD-250328
constexpr std::int64_t kJun27 = 1751011200000;  // BTC-USD-250627

// A contract row as the exchange lists it today: no alias, unless one is
// given ("-": no alias member at all; "null": the JSON null).
std::string Row(const std::string& id, std::int64_t exp, const std::string& alias = "-",
                const std::string& state = "live", const std::string& family = "BTC-USD") {
  // The expiry goes out as a decimal string of milliseconds; listTime, instType and ctVal are the
  // same in every row.
  std::string row = R"({"instType":"FUTURES","instId":")" + id + R"(","instFamily":")" + family +
                    R"(","expTime":")" + std::to_string(exp) + R"(","listTime":"1","state":")" +
                    state + R"(","ctVal":"100")";
  // Three alias forms: "-" leaves the member out, "null" writes a JSON null, and any other text,
  // the empty string included, is written as a string member.
  if (alias == "null") row += R"(,"alias":null)";
  if (alias != "-" && alias != "null") row += R"(,"alias":")" + alias + R"(")";
  return row + "}";
}
// A BTC-USD row with no alias member, named by its date suffix.
std::string Contract(std::int64_t exp, const std::string& id, const std::string& state = "live") {
  return Row("BTC-USD-" + id, exp, "-", state);
}

std::string List(const std::vector<std::string>& rows) {
  std::string data;
  // Commas go only between rows, so an empty vector gives "data":[] and there is never a trailing
  // comma.
  for (const std::string& r : rows) data += (data.empty() ? "" : ",") + r;
  return R"({"code":"0","msg":"","data":[)" + data + "]}";
}

// The list between the rolls of December 13 and 20, 2024: next_week is a
// quarterly contract, so quarter is the one after it.
std::string December(const std::string& a1 = "-", const std::string& a2 = "-",
                     const std::string& a3 = "-", const std::string& a4 = "-") {
  // The rows are out of expiry order, so each expected choice below has to come from the expiries
  // rather than from list position.
  return List({Row("BTC-USD-250627", kJun27, a4), Row("BTC-USD-241227", kDec27, a2),
               Row("BTC-USD-241220", kDec20, a1), Row("BTC-USD-250328", kMar28, a3)});
}
// The week before: the quarterly of December 27 is the quarter.
const std::string kEarlyDecember = List({Contract(kDec13, "241213"), Contract(kDec20, "241220"),
                                         Contract(kDec27, "241227"), Contract(kMar28, "250328")});
// After the roll of December 20: the new weekly is listed, not open yet.
const std::string kAfterRoll =
    List({Contract(kDec27, "241227"), Contract(kJan03, "250103", "preopen"),
          Contract(kMar28, "250328"), Contract(kJun27, "250627")});
// The same instant on a list that does not hold the new weekly yet.
const std::string kNewWeeklyMissing =
    List({Contract(kDec27, "241227"), Contract(kMar28, "250328"), Contract(kJun27, "250627")});

// One ChooseContract case: the list answer, the period name, the machine's time, an optional
// exchange time observed at that same machine time, and the expected instId.
struct ChoiceRow {
  const char* name;
  std::string answer;
  std::string period;
  std::int64_t machine;                  // the machine's clock
  std::optional<std::int64_t> exchange;  // the exchange's time of its latest answer then
  std::string want;                      // empty: no contract
};

TEST(ChooseContract, Table) {
  // Three days before the kDec20 expiry, so kDec20 is this week's and kDec27 next week's.
  const std::int64_t midWeek = kDec20 - 3 * kDay;
  // Before the roll these aliases match what the expiries give: this_week on kDec20, next_week on
  // kDec27, quarter on kMar28, next_quarter on kJun27.
  const std::string withAlias = December("this_week", "next_week", "quarter", "next_quarter");
  // The second row's id starts with BTC-USD but its family is BTC-USDT, and it expires before
  // kDec20; this_week is still BTC-USD-241220, so the instFamily member decides membership, not
  // the id's prefix.
  const std::string otherFamilies =
      List({Row("BTC-USDT-241218", kDec20 - 2 * kDay, "-", "live", "BTC-USDT"),
            Row("BTC-USD-241219", kDec20 - kDay, "-", "live", "BTC-USDT"),
            Row("ETH-USD-241220", kDec20, "-", "live", "ETH-USD"), Contract(kDec20, "241220"),
            Contract(kDec27, "241227"), Contract(kMar28, "250328")});
  // At exactly kDec20 the kDec20 contract already counts as passed, so this_week moves to kDec27.
  // next_week on December() then has only kMar28 after it, and that gives no contract. In the
  // clock rows, the observed exchange time taken at the same machine time makes clock.Now return
  // the exchange time itself. So kDec20 - 2000 keeps the old week, and kDec20 + 1000 rolls it,
  // whatever the machine says.
  const ChoiceRow rows[] = {
      {"this_week mid-week", December(), "this_week", midWeek, {}, "BTC-USD-241220"},
      {"next_week a quarterly date", December(), "next_week", midWeek, {}, "BTC-USD-241227"},
      {"quarter skips the quarterly that is next week's",
       December(),
       "quarter",
       midWeek,
       {},
       "BTC-USD-250328"},
      {"the week before: the quarterly is the quarter",
       kEarlyDecember,
       "quarter",
       kDec13 - kDay,
       {},
       "BTC-USD-241227"},
      {"a quarterly two weeks out is next_week from the roll on, on the same list",
       kEarlyDecember,
       "next_week",
       kDec13,
       {},
       "BTC-USD-241227"},
      {"...and quarter the one after it", kEarlyDecember, "quarter", kDec13, {}, "BTC-USD-250328"},
      {"aliases sent and null: the same",
       December("null", "null", "null", "null"),
       "quarter",
       midWeek,
       {},
       "BTC-USD-250328"},
      {"aliases agree before the roll", withAlias, "next_week", midWeek, {}, "BTC-USD-241227"},
      {"a stale alias after the roll: the expiry rules",
       withAlias,
       "this_week",
       kDec20 + 1,
       {},
       "BTC-USD-241227"},
      {"at the roll, the expired contract still listed",
       December(),
       "this_week",
       kDec20,
       {},
       "BTC-USD-241227"},
      {"at the roll, no new weekly listed: no next_week yet",
       December(),
       "next_week",
       kDec20,
       {},
       ""},
      {"the new weekly before it opens", kAfterRoll, "next_week", kDec20, {}, "BTC-USD-250103"},
      {"quarter after the roll", kAfterRoll, "quarter", kDec20, {}, "BTC-USD-250328"},
      {"never a contract months away for next_week",
       kNewWeeklyMissing,
       "next_week",
       kDec20 + 1,
       {},
       ""},
      {"a fast machine clock: the exchange has not rolled", December(), "this_week",
       kDec20 + 3 * kMinute, kDec20 - 2000, "BTC-USD-241220"},
      {"a slow machine clock: the exchange has rolled", kAfterRoll, "next_week",
       kDec20 - 3 * kMinute, kDec20 + 1000, "BTC-USD-250103"},
      {"a slow machine clock on a lagging list", December(), "this_week", kDec20 - 3 * kMinute,
       kDec20 + 1000, "BTC-USD-241227"},
      {"an exchange time a year off is not believed", December(), "this_week", midWeek,
       midWeek + 365 * kDay, "BTC-USD-241220"},
      {"rows of other families are never chosen",
       otherFamilies,
       "this_week",
       midWeek,
       {},
       "BTC-USD-241220"},
      {"...their expiries do not move the names",
       otherFamilies,
       "quarter",
       midWeek,
       {},
       "BTC-USD-250328"},
      {"only live and preopen rows",
       List({Contract(kDec20, "241220", "suspend"), Contract(kDec27, "241227", "expired"),
             Contract(kMar28, "250328")}),
       "quarter",
       midWeek,
       {},
       "BTC-USD-250328"},
      {"quarterlies only: no this_week",
       List({Contract(kMar28, "250328")}),
       "this_week",
       midWeek,
       {},
       ""},
      {"quarterlies only: the quarter",
       List({Contract(kMar28, "250328")}),
       "quarter",
       midWeek,
       {},
       "BTC-USD-250328"},
      {"empty list", List({}), "this_week", midWeek, {}, ""},
      {"unknown period", December(), "month", midWeek, {}, ""},
  };
  // A fresh clock per row; ASSERT_TRUE stops the whole test at the first list whose envelope is
  // not Ok.
  for (const ChoiceRow& r : rows) {
    const live::InstrumentList list = live::ReadInstruments(r.answer);
    ASSERT_TRUE(list.envelope.Ok()) << r.name;
    live::ExchangeClock clock;
    if (r.exchange) clock.Observe(*r.exchange, r.machine);
    const auto chosen = live::ChooseContract(list.rows, "BTC-USD", r.period, clock.Now(r.machine));
    EXPECT_EQ(chosen ? chosen->instId : "", r.want) << r.name;
  }
}

// Now adds the offset of the newest observed exchange time to the machine time. Observe(5000,
// 1000) gives offset 4000, so Now(2000) is 6000. 4000 is older than 5000 and is ignored. 7000 is
// newer than 5000, so it is taken with offset 1000 even though the old offset projected 10000 at
// machine time 6000.
TEST(ExchangeClock, FollowsTheNewestAnswerOnly) {
  live::ExchangeClock clock;
  EXPECT_EQ(clock.Now(1000), 1000) << "the machine's clock until an answer";
  clock.Observe(5000, 1000);
  EXPECT_EQ(clock.Now(2000), 6000);
  clock.Observe(4000, 2000);  // a lagging cache
  EXPECT_EQ(clock.Now(2000), 6000);
  clock.Observe(7000, 6000);  // the machine's clock was set forward
  EXPECT_EQ(clock.Now(6000), 7000);
}

// True on [kDec20, kDec20 + 15 min) and at any other Friday 08:00 expiry such as kJun27. The
// millisecond before, the end of the quarter hour and a day later are all false.
TEST(JustRolled, TheQuarterHourAfterFriday0800Utc) {
  EXPECT_FALSE(live::JustRolled(kDec20 - 1));
  EXPECT_TRUE(live::JustRolled(kDec20));
  EXPECT_TRUE(live::JustRolled(kDec20 + 15 * kMinute - 1));
  EXPECT_FALSE(live::JustRolled(kDec20 + 15 * kMinute));
  EXPECT_TRUE(live::JustRolled(kJun27 + kMinute));
  EXPECT_FALSE(live::JustRolled(kDec20 + kDay));
}

// ts is nullopt when the first row has no ts or its text is not a whole number; code keeps the
// envelope's code as text.
struct TickerRow {
  const char* name;
  std::string answer;
  bool readable;
  std::string code, last;
  std::optional<std::int64_t> ts;
};

TEST(ReadTicker, Table) {
  const TickerRow rows[] = {
      {"spot",
       R"({"code":"0","msg":"","data":[{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99",)"
       R"("lastSz":"0.1","askPx":"10000","ts":"1597026383085","sodUtc0":"1"}]})",
       true, "0", "9999.99", 1597026383085},
      {"only the first row counts",
       R"({"code":"0","data":[{"last":"1","ts":"5"},{"last":"2","ts":"6"}],"msg":""})", true, "0",
       "1", 5},
      {"unknown instrument",
       R"({"code":"51001","msg":"Instrument ID, Instrument ID code or Spread ID doesn't exist.",)"
       R"("data":[]})",
       true, "51001", "", std::nullopt},
      {"rate limit", R"({"msg":"Too Many Requests","code":"50011"})", true, "50011", "",
       std::nullopt},
      {"code as a number", R"({"code":0,"data":[{"last":"3"}]})", true, "0", "3", std::nullopt},
      {"ts not a number", R"({"code":"0","data":[{"last":"3","ts":"12a"}]})", true, "0", "3",
       std::nullopt},
      {"escapes and odd members",
       R"({"code":"0","x":{"y":[1,{"z":null}]},"data":[{"last":"4\u0032","ts":"7","n":[true]}]})",
       true, "0", "42", 7},
      {"html page", "<html><body>Not Found</body></html>", false, "", "", std::nullopt},
      {"an unknown path's answer", R"({"msg":"Not Found","error_code":"404"})", false, "", "",
       std::nullopt},
      {"cut short", R"({"code":"0","data":[{"last":"3")", false, "", "", std::nullopt},
      {"trailing bytes", R"({"code":"0"} x)", false, "", "", std::nullopt},
      {"too deep", R"({"code":"0","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       false, "", "", std::nullopt},
  };
  for (const TickerRow& r : rows) {
    const live::Ticker t = live::ReadTicker(r.answer);
    EXPECT_EQ(t.envelope.readable, r.readable) << r.name;
    EXPECT_EQ(t.envelope.code, r.code) << r.name;
    EXPECT_EQ(t.last, r.last) << r.name;
    EXPECT_EQ(t.ts, r.ts) << r.name;
  }
}

// --- the route --------------------------------------------------------------

const std::string kV1Spot = "https://www.okex.com/api/v1/ticker.do?symbol=";
// The old service's futures URL always asks the quarter period; V1Period builds the other periods.
const std::string kV1Futures =
    "https://www.okex.com/api/v1/future_ticker.do?contract_type=quarter&symbol=";
const std::string kTicker = "https://openapi.okx.com/api/v5/market/ticker?instId=";
// The contract list of one family; the route reads it before asking a futures contract's ticker.
const std::string kInstruments =
    "https://openapi.okx.com/api/v5/public/instruments?instType=FUTURES&instFamily=";

// The same requests at another host of the current API.
std::string At(const std::string& host, const std::string& url) {
  // Cuts the length of the documented host prefix and puts `host` in front, so `url` must start
  // with that prefix, as kTicker and kInstruments do.
  const std::string from = "https://openapi.okx.com/";
  return "https://" + host + "/" + url.substr(from.size());
}

// A transport success carrying `status` and the body bytes.
WebAnswer Answer(int status, const std::string& body) {
  return {text::Bytes(body.begin(), body.end()), {Failure::kNone, status}};
}
// A transport failure: no body and status 0.
WebAnswer Fault(Failure failure) { return {{}, {failure, 0}}; }
WebAnswer V5Ticker(const std::string& last, std::int64_t ts) {
  // The row's instId is always "X", whatever instrument was asked.
  return Answer(200, R"({"code":"0","msg":"","data":[{"instId":"X","last":")" + last +
                         R"(","ts":")" + std::to_string(ts) + R"("}]})");
}
// A price answer as Polled::body gives it.
std::string Shown(const std::string& price, std::int64_t ts) {
  // Describe passes -1 when the answer carries no time.
  return "price " + price + " at " + std::to_string(ts);
}

// A minimal old-service answer; rows pass it through unchanged as the body.
const std::string kV1Body = R"({"date":"1","ticker":{"last":"33.1"}})";
// An HTML page, not JSON, so it cannot be read as the current API's envelope.
const std::string kV1NotFound = "<html><body><h1>404 Not Found</h1></body></html>";

// Answers by URL: queued ones first, then the standing one; every URL asked
// is recorded. A URL with neither fails as a reset would.
struct FakeWeb {
  // Consumed front first, one answer per request; once a URL's queue is empty its standing answer
  // is used.
  std::map<std::string, std::deque<WebAnswer>> queued;
  std::map<std::string, WebAnswer> standing;
  std::vector<std::string> asked;

  // The URL is recorded before any lookup, so a request that ends in the fallback fault still
  // appears in `asked`.
  WebAnswer operator()(std::string_view url) {
    asked.emplace_back(url);
    auto q = queued.find(asked.back());
    if (q != queued.end() && !q->second.empty()) {
      WebAnswer a = q->second.front();
      q->second.pop_front();
      return a;
    }
    auto s = standing.find(asked.back());
    // kOther is none of the failures the rows name, so an unexpected request shows up as a
    // distinct failure and in `asked`.
    return s != standing.end() ? s->second : Fault(Failure::kOther);
  }
};

struct Polled {
  // The old service's body; "price <price> at <time>"; "error" for an
  // unknown pair; empty for no price.
  std::string body;
  std::string trouble;  // UTF-8
};

// Everything after this prefix up to "&symbol=" is the period.
const std::string kV1FuturesPrefix = "https://www.okex.com/api/v1/future_ticker.do?contract_type=";

// The worker's request whose URL is `url`: the tests name polls by the URL
// they send while the old service answers.
monitor::TickerRequest RequestFor(const std::string& url) {
  // Any URL not starting with kV1Spot is taken as a futures URL and must hold "&symbol="; 8 is the
  // length of that marker.
  monitor::TickerRequest request;
  if (url.starts_with(kV1Spot)) {
    request = monitor::SpotTicker(url.substr(kV1Spot.size()));
  } else {
    const std::size_t symbol = url.find("&symbol=");
    request = monitor::FuturesTicker(
        url.substr(symbol + 8),
        url.substr(kV1FuturesPrefix.size(), symbol - kV1FuturesPrefix.size()));
  }
  // The builder must reproduce the URL exactly, so naming a poll by its URL names the request the
  // worker would send.
  EXPECT_EQ(request.url, url);
  return request;
}

// A kind other than body, price or unknown pair leaves the body empty, and only `why` reaches the
// row.
Polled Describe(const monitor::TickerAnswer& a) {
  using Kind = monitor::TickerAnswer::Kind;
  std::string body;
  if (a.kind == Kind::kBody) body = a.body;
  if (a.kind == Kind::kPrice) body = Shown(a.price, a.timeMs.value_or(-1));
  if (a.kind == Kind::kUnknownPair) body = "error";
  return {body, text::ToUtf8(a.why)};
}

// The old service's URL of the btc_usd contract of `period`.
std::string V1Period(const std::string& period) {
  // The btc_usd futures URL of the old service for any period text.
  return "https://www.okex.com/api/v1/future_ticker.do?contract_type=" + period + "&symbol=btc_usd";
}

// `route` is declared after `web` and `now`, so both exist before it is built; its fetch and clock
// lambdas read them through `this` at every call, so tests can change answers and time between
// polls. An empty host means none was chosen.
struct RouteWorld {
  explicit RouteWorld(std::string host = {})
      : route([this](std::string_view url) { return web(url); }, [this] { return now; },
              std::move(host)) {}

  FakeWeb web;
  // The tests that need another time set it before their first poll.
  std::int64_t now = kDec20 - 86400000;  // a day before the December 20 expiry
  TickerRoute route;

  // One fetch through the worker's request for `url`, turned into comparable text.
  Polled Poll(const std::string& url) { return Describe(route.Fetch(RequestFor(url))); }
  // How many times exactly this URL was asked over the world's whole life.
  long Asked(const std::string& url) const {
    return std::count(web.asked.begin(), web.asked.end(), url);
  }
};

// Reinterprets a UTF-8 literal's bytes as char so it compares with std::string.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// `asked` is the exact, ordered URL sequence of one poll; `live` is what route.Live() must report
// after it.
struct RouteRow {
  const char* name;
  std::string url;
  std::map<std::string, WebAnswer> standing;
  std::string body;  // "error": any answer holding it
  std::string trouble;
  std::vector<std::string> asked;
  bool live;
};

TEST(TickerRoute, OnePoll) {
  const std::string spot = kV1Spot + "btc_usdt";
  const std::string v5 = kTicker + "BTC-USDT";
  const WebAnswer price = V5Ticker("43210.5", 1700000000123);
  const std::string shown = Shown("43210.5", 1700000000123);
  const WebAnswer notFound = Answer(404, kV1NotFound);
  // After a time-out, a refused connection or a rejected certificate, only the old URL is asked
  // and Live stays false. A resolve failure, an HTML 404 or a 410 makes Live true and moves to the
  // ticker. The pair is trimmed, upper-cased, its "_" made "-", and every other byte of a query's
  // meaning percent-encoded, high bytes included. After the two region refusals the two regional
  // hosts are tried in order; the fake has no answer for them.
  const RouteRow rows[] = {
      {"the old service answers: nothing else is asked",
       spot,
       {{spot, Answer(200, kV1Body)}},
       kV1Body,
       "",
       {spot},
       false},
      {"its error answer goes through as it is",
       spot,
       {{spot, Answer(200, R"({"error_code":1007})")}},
       R"({"error_code":1007})",
       "",
       {spot},
       false},
      {"a 5xx is a failed poll, its body as today",
       spot,
       {{spot, Answer(503, "busy")}},
       "busy",
       U8(u8"交易所答复 HTTP 503"),
       {spot},
       false},
      {"a time-out is not gone",
       spot,
       {{spot, Fault(Failure::kTimeout)}},
       "",
       U8(u8"连接交易所超时"),
       {spot},
       false},
      {"a refused connection is not gone",
       spot,
       {{spot, Fault(Failure::kRefused)}},
       "",
       U8(u8"交易所拒绝连接"),
       {spot},
       false},
      {"a rejected certificate is not gone",
       spot,
       {{spot, Fault(Failure::kCertificate)}},
       "",
       U8(u8"交易所的证书被拒绝"),
       {spot},
       false},
      {"a name that does not resolve: gone",
       spot,
       {{spot, Fault(Failure::kResolve)}, {v5, price}},
       shown,
       "",
       {spot, v5},
       true},
      {"an HTML 404: gone", spot, {{spot, notFound}, {v5, price}}, shown, "", {spot, v5}, true},
      {"the price as the old service's read gives it",
       spot,
       {{spot, notFound}, {v5, V5Ticker("43210.50", 1700000000123)}},
       shown,
       "",
       {spot, v5},
       true},
      {"typed bytes never change the query",
       kV1Spot + "a&b=c #d%\xB1\xD2",
       {{kV1Spot + "a&b=c #d%\xB1\xD2", notFound}, {kTicker + "A%26B%3DC%20%23D%25%B1%D2", price}},
       shown,
       "",
       {kV1Spot + "a&b=c #d%\xB1\xD2", kTicker + "A%26B%3DC%20%23D%25%B1%D2"},
       true},
      {"a 410: gone",
       spot,
       {{spot, Answer(410, "Gone")}, {v5, price}},
       shown,
       "",
       {spot, v5},
       true},
      {"unknown instrument: rejected",
       spot,
       {{spot, notFound},
        {v5, Answer(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})")}},
       "error",
       "",
       {spot, v5},
       true},
      {"rate limit: no rejection, the exchange's words",
       spot,
       {{spot, notFound}, {v5, Answer(429, R"({"msg":"Too Many Requests","code":"50011"})")}},
       "",
       U8(u8"请求过于频繁：50011 Too Many Requests"),
       {spot, v5},
       true},
      {"a refused region: the regional hosts are tried, the global host's words shown",
       spot,
       {{spot, notFound},
        {v5,
         Answer(200, R"({"code":"50051","msg":"Service unavailable in your region","data":[]})")}},
       "",
       U8(u8"交易所不为你所在的地区服务：50051 Service unavailable in your region"),
       {spot, v5, At("eea.okx.com", v5), At("us.okx.com", v5)},
       true},
      {"a refused address with an error in its words is no rejection",
       spot,
       {{spot, notFound},
        {v5, Answer(403, R"({"code":"50121","msg":"IP error: access refused","data":[]})")}},
       "",
       U8(u8"交易所拒绝了你的网络地址：50121 IP error: access refused"),
       {spot, v5, At("eea.okx.com", v5), At("us.okx.com", v5)},
       true},
      {"a pair left empty",
       kV1Spot,
       {{kV1Spot, notFound},
        {kTicker,
         Answer(400, R"({"code":"50014","msg":"Parameter instId can not be empty","data":[]})")}},
       "error",
       "",
       {kV1Spot, kTicker},
       true},
      {"spaces around the pair are not the instrument's",
       kV1Spot + " btc_usdt\t",
       {{kV1Spot + " btc_usdt\t", notFound}, {v5, price}},
       shown,
       "",
       {kV1Spot + " btc_usdt\t", v5},
       true},
      {"no trade yet: no price, and why",
       spot,
       {{spot, notFound}, {v5, V5Ticker("", 1700000000123)}},
       "",
       U8(u8"尚无成交：BTC-USDT"),
       {spot, v5},
       true},
      {"an unknown v5 path",
       spot,
       {{spot, notFound}, {v5, Answer(404, R"({"msg":"Not Found","error_code":"404"})")}},
       "",
       U8(u8"交易所答复 HTTP 404"),
       {spot, v5},
       true},
      {"a price that is no number",
       spot,
       {{spot, notFound}, {v5, V5Ticker("error", 5)}},
       "",
       U8(u8"交易所的答复无法读取"),
       {spot, v5},
       true},
      {"the documented host does not resolve: the older global host",
       spot,
       {{spot, Fault(Failure::kResolve)},
        {v5, Fault(Failure::kResolve)},
        {At("www.okx.com", v5), price}},
       shown,
       "",
       {spot, v5, At("www.okx.com", v5)},
       true},
      {"no host of the current API resolves",
       spot,
       {{spot, Fault(Failure::kResolve)},
        {v5, Fault(Failure::kResolve)},
        {At("www.okx.com", v5), Fault(Failure::kResolve)}},
       "",
       U8(u8"无法解析交易所的域名"),
       {spot, v5, At("www.okx.com", v5)},
       true},
      {"a typed pair cannot change the query",
       kV1Spot + "x&instId=eth_usdt#",
       {{kV1Spot + "x&instId=eth_usdt#", notFound}, {kTicker + "X%26INSTID%3DETH-USDT%23", price}},
       shown,
       "",
       {kV1Spot + "x&instId=eth_usdt#", kTicker + "X%26INSTID%3DETH-USDT%23"},
       true},
      {"futures: the list, then the contract's ticker",
       kV1Futures + "btc_usd",
       {{kV1Futures + "btc_usd", notFound},
        {kInstruments + "BTC-USD", Answer(200, December("this_week", "next_week", "", ""))},
        {kTicker + "BTC-USD-250328", price}},
       shown,
       "",
       {kV1Futures + "btc_usd", kInstruments + "BTC-USD", kTicker + "BTC-USD-250328"},
       true},
      {"futures: no live contract is a rejected pair",
       kV1Futures + "btc_usd",
       {{kV1Futures + "btc_usd", notFound},
        {kInstruments + "BTC-USD", Answer(200, List({Row("A", kDec20, "", "suspend")}))}},
       "error",
       "",
       {kV1Futures + "btc_usd", kInstruments + "BTC-USD"},
       true},
      {"futures: an empty list",
       kV1Futures + "nope_usd",
       {{kV1Futures + "nope_usd", notFound}, {kInstruments + "NOPE-USD", Answer(200, List({}))}},
       "error",
       "",
       {kV1Futures + "nope_usd", kInstruments + "NOPE-USD"},
       true},
      {"futures: an unknown family",
       kV1Futures + "nope_usd",
       {{kV1Futures + "nope_usd", notFound},
        {kInstruments + "NOPE-USD",
         Answer(400, R"({"code":"51000","msg":"Parameter instFamily error","data":[]})")}},
       "error",
       "",
       {kV1Futures + "nope_usd", kInstruments + "NOPE-USD"},
       true},
      {"futures: a list of other families only",
       kV1Futures + "nope_usd",
       {{kV1Futures + "nope_usd", notFound}, {kInstruments + "NOPE-USD", Answer(200, December())}},
       "error",
       "",
       {kV1Futures + "nope_usd", kInstruments + "NOPE-USD"},
       true},
      {"futures: the list refused",
       kV1Futures + "btc_usd",
       {{kV1Futures + "btc_usd", notFound},
        {kInstruments + "BTC-USD", Answer(429, R"({"code":"50011","msg":"Too Many Requests"})")}},
       "",
       U8(u8"请求过于频繁：50011 Too Many Requests"),
       {kV1Futures + "btc_usd", kInstruments + "BTC-USD"},
       true},
  };
  // A fresh world per row, so one row's Live state, serving host or list never reaches another;
  // only standing answers are set.
  for (const RouteRow& r : rows) {
    RouteWorld w;
    w.web.standing = r.standing;
    const Polled p = w.Poll(r.url);
    if (r.body == "error") {
      EXPECT_NE(p.body.find("error"), std::string::npos) << r.name << ": " << p.body;
    } else {
      EXPECT_EQ(p.body, r.body) << r.name;
    }
    EXPECT_EQ(p.trouble, r.trouble) << r.name;
    EXPECT_EQ(w.web.asked, r.asked) << r.name;
    EXPECT_EQ(w.route.Live(), r.live) << r.name;
  }
}

// The second poll goes straight to the current API: the old URL appears once.
TEST(TickerRoute, OnceGoneTheOldServiceIsNotAskedAgainInThatRun) {
  RouteWorld w;
  const std::string spot = kV1Spot + "btc_usdt";
  w.web.standing = {{spot, Fault(Failure::kResolve)}, {kTicker + "BTC-USDT", V5Ticker("1", 1)}};
  w.Poll(spot);
  w.Poll(spot);
  EXPECT_EQ(w.web.asked,
            (std::vector<std::string>{spot, kTicker + "BTC-USDT", kTicker + "BTC-USDT"}));

  // A new run tries the old service again.
  RouteWorld next;
  // A new route starts from the old service again.
  next.web.standing = {{spot, Answer(200, kV1Body)}};
  EXPECT_EQ(next.Poll(spot).body, kV1Body);
}

TEST(TickerRoute, AnOlderAnswerIsNotShown) {
  RouteWorld w;
  const std::string spot = kV1Spot + "btc_usdt";
  const std::string v5 = kTicker + "BTC-USDT";
  w.web.standing = {{spot, Fault(Failure::kResolve)}};
  // Each poll consumes one queued answer: times 2000, 1000, 2000, 3000.
  w.web.queued[v5] = {V5Ticker("10", 2000), V5Ticker("9", 1000), V5Ticker("11", 2000),
                      V5Ticker("12", 3000)};
  EXPECT_EQ(w.Poll(spot).body, Shown("10", 2000));
  // Time 1000 is older than the 2000 already shown, so the earlier price is shown again.
  EXPECT_EQ(w.Poll(spot).body, Shown("10", 2000)) << "an answer from a lagging cache";
  EXPECT_EQ(w.Poll(spot).body, Shown("11", 2000)) << "the same time is not older";
  EXPECT_EQ(w.Poll(spot).body, Shown("12", 3000));
}

TEST(TickerRoute, ThePeriodFollowsTheRollAndTheListIsReadOnceForIt) {
  RouteWorld w;
  // The old next_week URL fails to resolve at every poll, so each poll goes through the list and
  // the contract ticker.
  const std::string url = V1Period("next_week");
  const std::string list = kInstruments + "BTC-USD";
  w.web.standing = {{url, Fault(Failure::kResolve)},
                    {kTicker + "BTC-USD-241227", V5Ticker("27", 1)},
                    {kTicker + "BTC-USD-250103", V5Ticker("", 2)}};
  // Only two list reads are queued; a third would fall to the fake's fault, since no standing list
  // answer exists.
  w.web.queued[list] = {Answer(200, December()), Answer(200, kAfterRoll)};
  w.now = kDec20 - 3 * kDay;
  EXPECT_EQ(w.Poll(url).body, Shown("27", 1));
  // One millisecond before the roll: still next_week = kDec27, served from the list already read.
  w.now = kDec20 - 1;
  EXPECT_EQ(w.Poll(url).body, Shown("27", 1));
  EXPECT_EQ(w.Asked(list), 1) << "the list is not read at every poll";

  // The names move: next week's contract is the new one, listed and not
  // open yet; then it trades.
  w.now = kDec20;
  EXPECT_EQ(w.Poll(url).trouble, U8(u8"尚无成交：BTC-USD-250103"));
  // The second poll at the roll does not read the list again.
  EXPECT_EQ(w.Poll(url).trouble, U8(u8"尚无成交：BTC-USD-250103"));
  w.web.standing[kTicker + "BTC-USD-250103"] = V5Ticker("103", 3);
  EXPECT_EQ(w.Poll(url).body, Shown("103", 3));
  EXPECT_EQ(w.Asked(list), 2) << "read again once at the roll, not at every poll after it";
}

TEST(TickerRoute, ALaggingListIsReadAgainAfterAWhileNotAtEveryPoll) {
  RouteWorld w;
  const std::string url = V1Period("next_week");
  const std::string list = kInstruments + "BTC-USD";
  // At each roll-time poll the stale list names no next_week, so the route waits and reads the
  // list again.
  w.web.standing = {{url, Fault(Failure::kResolve)},
                    {kTicker + "BTC-USD-241227", V5Ticker("27", 1)},
                    {kTicker + "BTC-USD-250103", V5Ticker("103", 2)}};
  // At the roll the exchange still lists the expired contract, and not yet
  // the new one: the period waits for it.
  w.web.queued[list] = {Answer(200, December()), Answer(200, December()), Answer(200, December()),
                        Answer(200, kAfterRoll)};
  w.now = kDec20 - 3 * kDay;
  w.Poll(url);
  // The roll forces a second list read, which is still December().
  w.now = kDec20;
  EXPECT_EQ(w.Poll(url).trouble, U8(u8"该期合约尚未上市"));
  w.now += 1000;
  // 1000 ms after that read, the list is not read again.
  EXPECT_EQ(w.Poll(url).trouble, U8(u8"该期合约尚未上市"));
  EXPECT_EQ(w.Asked(list), 2);
  w.now += 5000;
  // 6000 ms after the last read it is read again. With the 5000 ms step below, the wait between
  // reads is over 1000 ms and at most 5000 ms.
  EXPECT_EQ(w.Poll(url).trouble, U8(u8"该期合约尚未上市"));
  EXPECT_EQ(w.Asked(list), 3);
  w.now += 5000;
  // The fourth read gives kAfterRoll and the new weekly's price.
  EXPECT_EQ(w.Poll(url).body, Shown("103", 2));
  EXPECT_EQ(w.Asked(list), 4);
  w.now += 5000;
  w.Poll(url);
  // kAfterRoll has no contract expired at this time, so no further reads.
  EXPECT_EQ(w.Asked(list), 4) << "the list holds no passed contract any more";
}

TEST(TickerRoute, TheExchangesTimeDecidesTheRollNotASlowClock) {
  RouteWorld w;
  const std::string url = V1Period("this_week");
  const std::string list = kInstruments + "BTC-USD";
  // Before kDec20 by the machine's clock for both polls.
  w.now = kDec20 - 5 * kMinute;  // five minutes behind the exchange
  w.web.standing = {{url, Fault(Failure::kResolve)}, {list, Answer(200, kAfterRoll)}};
  // The first list read takes the queued December(); every read after it gets the standing
  // kAfterRoll.
  w.web.queued[list] = {Answer(200, December())};
  w.web.queued[kTicker + "BTC-USD-241220"] = {V5Ticker("20", kDec20 - 2000)};
  w.web.standing[kTicker + "BTC-USD-241227"] = V5Ticker("27", kDec20 + 1000);
  // This ticker's time kDec20 - 2000, seen at machine time kDec20 - 300000, sets the exchange
  // clock.
  EXPECT_EQ(w.Poll(url).body, Shown("20", kDec20 - 2000));
  w.now += 3000;  // the exchange has rolled; this clock says 07:55
  // 3000 ms later the exchange clock gives kDec20 - 2000 + 3000 = kDec20 + 1000, past the expiry,
  // so the list is read again and this_week becomes kDec27's contract. The one-shot queued kDec20
  // ticker is not asked again.
  EXPECT_EQ(w.Poll(url).body, Shown("27", kDec20 + 1000));
  EXPECT_EQ(w.Asked(list), 2);
}

TEST(TickerRoute, AContractGoneEarlyIsLookedUpOnceMore) {
  RouteWorld w;
  const std::string url = kV1Futures + "btc_usd";
  const std::string list = kInstruments + "BTC-USD";
  const WebAnswer unknown =
      Answer(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
  // The empty aliases are sent as empty strings; at the default time (a day before kDec20) quarter
  // is BTC-USD-250328.
  w.web.standing = {{url, Fault(Failure::kResolve)},
                    {list, Answer(200, December("", "", "", ""))},
                    {kTicker + "BTC-USD-250328", V5Ticker("100", 1)}};
  w.Poll(url);
  // The contract the route already knows now answers "does not exist".
  w.web.standing[kTicker + "BTC-USD-250328"] = unknown;
  w.web.asked.clear();
  const Polled p = w.Poll(url);
  EXPECT_NE(p.body.find("error"), std::string::npos) << "still unknown after a fresh list";
  // One unknown answer makes one fresh list read and one retry of the ticker; the still-unknown
  // retry ends the poll as a rejected pair.
  EXPECT_EQ(w.web.asked, (std::vector<std::string>{kTicker + "BTC-USD-250328", list,
                                                   kTicker + "BTC-USD-250328"}));
}

TEST(TickerRoute, ARegionalHostThatAnswersIsKeptForTheRun) {
  RouteWorld w;
  const std::string spot = kV1Spot + "btc_usdt";
  const std::string v5 = kTicker + "BTC-USDT";
  const WebAnswer region = Answer(
      200, R"({"code":"50051","msg":"Due to compliance restrictions, we cannot provide services )"
           R"(to users in your country or region.","data":[]})");
  // The documented host and the first regional host refuse the region; the second regional host
  // answers.
  w.web.standing = {{spot, Fault(Failure::kResolve)},
                    {v5, region},
                    {At("eea.okx.com", v5), region},
                    {At("us.okx.com", v5), V5Ticker("7", 1)}};
  EXPECT_EQ(w.Poll(spot).body, Shown("7", 1));
  EXPECT_EQ(w.route.ServingHost(), "us.okx.com");
  w.web.asked.clear();
  w.Poll(spot);
  // The host that answered is kept: the next poll asks it alone, without the old URL or the other
  // hosts.
  EXPECT_EQ(w.web.asked, (std::vector<std::string>{At("us.okx.com", v5)}));

  // Where none answers, the global host's refusal, and all that each said.
  RouteWorld none;
  none.web.standing = {{spot, Fault(Failure::kResolve)},
                       {v5, region},
                       {At("eea.okx.com", v5), region},
                       {At("us.okx.com", v5), Fault(Failure::kTimeout)}};
  const Polled p = none.Poll(spot);
  EXPECT_EQ(p.body, "");
  // The summary shown is the documented host's refusal, not the last host's time-out.
  EXPECT_EQ(p.trouble,
            U8(u8"交易所不为你所在的地区服务：50051 Due to compliance restrictions, we cannot "
               u8"provide services to users in your country or region."));
  // A heading line, then one line per host in the order tried, each with the words that host gave
  // or its failure.
  EXPECT_EQ(text::ToUtf8(none.route.TroubleDetail()),
            U8(u8"交易所不为你所在的地区服务\nopenapi.okx.com：50051 Due to compliance "
               u8"restrictions, we cannot provide services to users in your country or region.\n"
               u8"eea.okx.com：50051 Due to compliance restrictions, we cannot provide services "
               u8"to users in your country or region.\nus.okx.com：连接交易所超时"));
  // No host answered, so none is named as serving.
  EXPECT_EQ(none.route.ServingHost(), "");
}

TEST(TickerRoute, AChosenHostIsTheOnlyOneAsked) {
  const std::string spot = kV1Spot + "btc_usdt";
  const std::string v5 = At("eea.okx.com", kTicker + "BTC-USDT");
  RouteWorld w("eea.okx.com");
  // Before any poll the chosen host is not yet reported as serving.
  EXPECT_EQ(w.route.ServingHost(), "") << "while the old service may answer";
  w.web.standing = {{spot, Fault(Failure::kResolve)},
                    {v5, Answer(200, R"({"code":"50051","msg":"no","data":[]})")}};
  w.Poll(spot);
  // The refusal from the chosen host does not send the route to any other host.
  EXPECT_EQ(w.web.asked, (std::vector<std::string>{spot, v5}));
  EXPECT_EQ(w.route.ServingHost(), "eea.okx.com");

  // A chosen global host is taken, but ServingHost does not report it.
  RouteWorld global("www.okx.com");
  EXPECT_EQ(global.route.ServingHost(), "") << "a global host is not named";
}

TEST(ChosenHost, Table) {
  // A typed host is trimmed and lower-cased, and a scheme and a trailing slash are dropped. Text
  // with a path, a port, an empty label, '#' or '@' is rejected, and so is empty text.
  const struct {
    const char* typed;
    std::optional<std::string> host;
  } rows[] = {
      {"eea.okx.com", "eea.okx.com"},
      {" US.OKX.com ", "us.okx.com"},
      {"https://eea.okx.com/", "eea.okx.com"},
      {"", std::nullopt},
      {"eea.okx.com/api", std::nullopt},
      {"eea.okx.com:443", std::nullopt},
      {"a..b", std::nullopt},
      {"x.com#@y", std::nullopt},
      {".okx.com", std::nullopt},
  };
  for (const auto& r : rows) {
    std::string why;
    EXPECT_EQ(monitor::ChosenHost(r.typed, &why), r.host) << r.typed;
    // `why` is filled exactly when the host is rejected.
    EXPECT_EQ(why.empty(), r.host.has_value()) << r.typed;
  }
}

}  // namespace
