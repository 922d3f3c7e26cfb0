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

#include "monitor/LiveAnswers.h"
#include "monitor/TickerRoute.h"

namespace {

using http::Failure;
using monitor::TickerRoute;
using monitor::WebAnswer;
namespace live = monitor::live;

// Friday 08:00 UTC expiries, December 2024 to June 2025.
constexpr std::int64_t kDec20 = 1734681600000;  // BTC-USD-241220
constexpr std::int64_t kDec27 = 1735286400000;  // BTC-USD-241227, itself a quarterly date
constexpr std::int64_t kJan03 = 1735891200000;  // BTC-USD-250103
constexpr std::int64_t kMar28 = 1743148800000;  // BTC-USD-250328
constexpr std::int64_t kJun27 = 1751011200000;  // BTC-USD-250627

std::string Row(const std::string& id, std::int64_t exp, const std::string& alias,
                const std::string& state = "live") {
  std::string row = R"({"instType":"FUTURES","instId":")" + id + R"(","expTime":")" +
                    std::to_string(exp) + R"(","state":")" + state + R"(","ctVal":"100")";
  if (alias != "-") row += R"(,"alias":")" + alias + R"(")";  // "-": no alias member at all
  return row + "}";
}

std::string List(const std::vector<std::string>& rows) {
  std::string data;
  for (const std::string& r : rows) data += (data.empty() ? "" : ",") + r;
  return R"({"code":"0","msg":"","data":[)" + data + "]}";
}

// The December 2024 answer: next_week is a quarterly contract, so quarter is
// the one after it.
std::string December(const std::string& a1, const std::string& a2, const std::string& a3,
                     const std::string& a4) {
  return List({Row("BTC-USD-250627", kJun27, a4), Row("BTC-USD-241227", kDec27, a2),
               Row("BTC-USD-241220", kDec20, a1), Row("BTC-USD-250328", kMar28, a3)});
}

struct ChoiceRow {
  const char* name;
  std::string answer;
  std::string period;
  std::string want;  // empty: no contract
  std::optional<std::int64_t> now = std::nullopt;
};

TEST(ChooseContract, Table) {
  const std::string withAlias = December("this_week", "next_week", "quarter", "next_quarter");
  const std::string emptyAlias = December("", "", "", "");
  const std::string noAlias = December("-", "-", "-", "-");
  const ChoiceRow rows[] = {
      {"alias this_week", withAlias, "this_week", "BTC-USD-241220"},
      {"alias next_week", withAlias, "next_week", "BTC-USD-241227"},
      {"alias quarter skips a quarterly contract that is next_week", withAlias, "quarter",
       "BTC-USD-250328"},
      {"empty alias this_week", emptyAlias, "this_week", "BTC-USD-241220"},
      {"empty alias next_week", emptyAlias, "next_week", "BTC-USD-241227"},
      {"empty alias quarter skips a quarterly next_week", emptyAlias, "quarter", "BTC-USD-250328"},
      {"missing alias this_week", noAlias, "this_week", "BTC-USD-241220"},
      {"missing alias quarter", noAlias, "quarter", "BTC-USD-250328"},
      {"the alias wins over the expiry order",
       List({Row("A", kDec20, "next_week"), Row("B", kDec27, "this_week")}), "this_week", "B"},
      {"every row has an alias, none for the period", List({Row("A", kDec20, "this_week")}),
       "quarter", ""},
      {"quarter needs a third expiry", List({Row("A", kDec20, ""), Row("B", kDec27, "")}),
       "quarter", ""},
      {"quarter skips a non-quarterly third expiry",
       List({Row("A", kDec20, ""), Row("B", kDec27, ""), Row("C", kJan03, ""),
             Row("D", kMar28, "")}),
       "quarter", "D"},
      {"only live rows count",
       List({Row("A", kDec20, "this_week", "suspend"), Row("B", kDec27, "", "preopen"),
             Row("C", kJan03, "")}),
       "this_week", "C"},
      {"no live contract",
       List({Row("A", kDec20, "this_week", "expired"), Row("B", kDec27, "", "suspend")}),
       "this_week", ""},
      {"empty list", List({}), "this_week", ""},
      {"unknown period", withAlias, "month", ""},
      {"an expired row is passed over", noAlias, "this_week", "BTC-USD-241227", kDec20},
      {"an expired alias row is passed over", withAlias, "this_week", "", kDec20},
  };
  for (const ChoiceRow& r : rows) {
    const live::InstrumentList list = live::ReadInstruments(r.answer);
    ASSERT_TRUE(list.envelope.Ok()) << r.name;
    const auto chosen = live::ChooseContract(list.rows, r.period, r.now);
    EXPECT_EQ(chosen ? chosen->instId : "", r.want) << r.name;
  }
}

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

TEST(QueryEscape, TypedBytesNeverChangeTheQuery) {
  EXPECT_EQ(live::QueryEscape(live::InstrumentName("btc_usdt")), "BTC-USDT");
  EXPECT_EQ(live::QueryEscape(live::InstrumentName("a&b=c #d%\xB1\xD2")),
            "A%26B%3DC%20%23D%25%B1%D2");
}

// --- the route --------------------------------------------------------------

const std::string kV1Spot = "https://www.okex.com/api/v1/ticker.do?symbol=";
const std::string kV1Futures =
    "https://www.okex.com/api/v1/future_ticker.do?contract_type=quarter&symbol=";
const std::string kTicker = "https://www.okx.com/api/v5/market/ticker?instId=";
const std::string kInstruments =
    "https://www.okx.com/api/v5/public/instruments?instType=FUTURES&instFamily=";

WebAnswer Answer(int status, const std::string& body) {
  return {text::Bytes(body.begin(), body.end()), {Failure::kNone, status}};
}
WebAnswer Fault(Failure failure) { return {{}, {failure, 0}}; }
WebAnswer V5Ticker(const std::string& last, std::int64_t ts) {
  return Answer(200, R"({"code":"0","msg":"","data":[{"instId":"X","last":")" + last +
                         R"(","ts":")" + std::to_string(ts) + R"("}]})");
}
std::string V1Shaped(const std::string& last, std::int64_t ts) {
  return R"({"date":")" + std::to_string(ts / 1000) + R"(","ticker":{"last":")" + last + R"("}})";
}

const std::string kV1Body = R"({"date":"1","ticker":{"last":"33.1"}})";
const std::string kV1NotFound = "<html><body><h1>404 Not Found</h1></body></html>";

// Answers by URL: queued ones first, then the standing one; every URL asked
// is recorded. A URL with neither fails as a reset would.
struct FakeWeb {
  std::map<std::string, std::deque<WebAnswer>> queued;
  std::map<std::string, WebAnswer> standing;
  std::vector<std::string> asked;

  WebAnswer operator()(std::string_view url) {
    asked.emplace_back(url);
    auto q = queued.find(asked.back());
    if (q != queued.end() && !q->second.empty()) {
      WebAnswer a = q->second.front();
      q->second.pop_front();
      return a;
    }
    auto s = standing.find(asked.back());
    return s != standing.end() ? s->second : Fault(Failure::kOther);
  }
};

struct Polled {
  std::string body;
  std::string trouble;  // UTF-8
};

struct RouteWorld {
  FakeWeb web;
  std::int64_t now = kDec20 - 86400000;  // a day before the December 20 expiry
  TickerRoute route{[this](std::string_view url) { return web(url); }, [this] { return now; }};

  Polled Poll(const std::string& url) {
    const text::Bytes b = route.Fetch(url);
    return {std::string(b.begin(), b.end()), text::ToUtf8(route.Trouble())};
  }
};

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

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
  const std::string shown = V1Shaped("43210.5", 1700000000123);
  const WebAnswer notFound = Answer(404, kV1NotFound);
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
       U8(u8"交易所答复：50011 Too Many Requests"),
       {spot, v5},
       true},
      {"a refused region",
       spot,
       {{spot, notFound},
        {v5,
         Answer(200, R"({"code":"50051","msg":"Service unavailable in your region","data":[]})")}},
       "",
       U8(u8"交易所答复：50051 Service unavailable in your region"),
       {spot, v5},
       true},
      {"a refused address with an error in its words is no rejection",
       spot,
       {{spot, notFound},
        {v5, Answer(403, R"({"code":"50121","msg":"IP error: access refused","data":[]})")}},
       "",
       U8(u8"交易所答复：50121 IP error: access refused"),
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
      {"the new host does not resolve either",
       spot,
       {{spot, Fault(Failure::kResolve)}, {v5, Fault(Failure::kResolve)}},
       "",
       U8(u8"无法解析交易所的域名"),
       {spot, v5},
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
      {"futures: an unknown family",
       kV1Futures + "nope_usd",
       {{kV1Futures + "nope_usd", notFound}, {kInstruments + "NOPE-USD", Answer(200, List({}))}},
       "error",
       "",
       {kV1Futures + "nope_usd", kInstruments + "NOPE-USD"},
       true},
      {"futures: the list refused",
       kV1Futures + "btc_usd",
       {{kV1Futures + "btc_usd", notFound},
        {kInstruments + "BTC-USD", Answer(429, R"({"code":"50011","msg":"Too Many Requests"})")}},
       "",
       U8(u8"交易所答复：50011 Too Many Requests"),
       {kV1Futures + "btc_usd", kInstruments + "BTC-USD"},
       true},
  };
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
  next.web.standing = {{spot, Answer(200, kV1Body)}};
  EXPECT_EQ(next.Poll(spot).body, kV1Body);
}

TEST(TickerRoute, AnOlderAnswerIsNotShown) {
  RouteWorld w;
  const std::string spot = kV1Spot + "btc_usdt";
  const std::string v5 = kTicker + "BTC-USDT";
  w.web.standing = {{spot, Fault(Failure::kResolve)}};
  w.web.queued[v5] = {V5Ticker("10", 2000), V5Ticker("9", 1000), V5Ticker("11", 2000),
                      V5Ticker("12", 3000)};
  EXPECT_EQ(w.Poll(spot).body, V1Shaped("10", 2000));
  EXPECT_EQ(w.Poll(spot).body, V1Shaped("10", 2000)) << "an answer from a lagging cache";
  EXPECT_EQ(w.Poll(spot).body, V1Shaped("11", 2000)) << "the same time is not older";
  EXPECT_EQ(w.Poll(spot).body, V1Shaped("12", 3000));
}

TEST(TickerRoute, TheListIsReadAgainOnceWhenTheContractExpires) {
  RouteWorld w;
  const std::string url = kV1Futures + "btc_usd";
  const std::string list = kInstruments + "BTC-USD";
  w.web.standing = {{url, Fault(Failure::kResolve)},
                    {kTicker + "BTC-USD-250328", V5Ticker("100", 1)},
                    {kTicker + "BTC-USD-250627", V5Ticker("200", 2)}};
  // In December the March contract is the quarter; once it has expired the
  // exchange lists April's weeklies, June and September (and, lagging, the
  // March row still marked live).
  w.web.queued[list] = {
      Answer(200, December("", "", "", "")),
      Answer(200, List({Row("BTC-USD-250328", kMar28, ""), Row("BTC-USD-250404", 1743753600000, ""),
                        Row("BTC-USD-250411", 1744358400000, ""), Row("BTC-USD-250627", kJun27, ""),
                        Row("BTC-USD-250926", 1758873600000, "")}))};
  const auto lists = [&] { return std::count(w.web.asked.begin(), w.web.asked.end(), list); };
  EXPECT_EQ(w.Poll(url).body, V1Shaped("100", 1));
  EXPECT_EQ(w.Poll(url).body, V1Shaped("100", 1));
  EXPECT_EQ(lists(), 1) << "the list is not read at every poll";

  w.now = kMar28 - 1;  // the chosen contract still runs
  w.Poll(url);
  EXPECT_EQ(lists(), 1);

  w.now = kMar28;  // it has expired
  EXPECT_EQ(w.Poll(url).body, V1Shaped("200", 2));
  EXPECT_EQ(w.Poll(url).body, V1Shaped("200", 2));
  EXPECT_EQ(lists(), 2) << "read again once, not at every poll after the expiry";
}

TEST(TickerRoute, AContractGoneEarlyIsLookedUpOnceMore) {
  RouteWorld w;
  const std::string url = kV1Futures + "btc_usd";
  const std::string list = kInstruments + "BTC-USD";
  const WebAnswer unknown =
      Answer(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
  w.web.standing = {{url, Fault(Failure::kResolve)},
                    {list, Answer(200, December("", "", "", ""))},
                    {kTicker + "BTC-USD-250328", V5Ticker("100", 1)}};
  w.Poll(url);
  w.web.standing[kTicker + "BTC-USD-250328"] = unknown;
  w.web.asked.clear();
  const Polled p = w.Poll(url);
  EXPECT_NE(p.body.find("error"), std::string::npos) << "still unknown after a fresh list";
  EXPECT_EQ(w.web.asked, (std::vector<std::string>{kTicker + "BTC-USD-250328", list,
                                                   kTicker + "BTC-USD-250328"}));
}

}  // namespace
