// The real program against the exchange as it answers today: the hosts of
// its current API and the regional ones, futures whose periods move from
// contract to contract every Friday, families it does not list, and
// contracts that have not traded yet. Under Xvfb + openbox, inside a private
// network and mount namespace whose hosts file each test chooses; the old
// host www.okex.com never resolves here.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ContractSchedule.h"
#include "tests/support/FakeExchange.h"
#include "tests/support/LiveProgramTest.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace c = testing_support::contracts;
using Ink = LiveProgramTest::Ink;
constexpr auto kLong = LiveProgramTest::kLong;

const std::string kGlobal = FakeExchange::kGlobalHost;
const std::string kFormer = FakeExchange::kLiveHost;
const std::string kEea = FakeExchange::kEeaHost;
const std::string kUs = FakeExchange::kUsHost;
const std::string kFamily = "EOS-USD";  // the default pair, eos_usd

// A request to the current API as the tests here look at it.
struct Asked {
  bool list = false;  // the futures list, else a ticker
  std::string what;   // the family listed, or the ticker's instrument
  std::string host;
  std::string line;
  TickerRequest::Time arrived;
};

// An answer with this status and a web page, as a CDN refusing a region
// writes it.
TickerAnswer Page(int status, const std::string& reason) {
  const std::string body = "<html><head><title>" + std::to_string(status) + " " + reason +
                           "</title></head><body><h1>" + reason +
                           "</h1><p>Request blocked.</p></body></html>";
  return TickerAnswer::Raw("HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

TickerAnswer Compliance() {
  return TickerAnswer::Refusal(200, "50051",
                               "Due to compliance restrictions, we cannot provide services to "
                               "users in your country or region.");
}

class ExchangeToday : public LiveProgramTest {
 protected:
  std::vector<Asked> AskedOfTheCurrentApi() const {
    std::vector<Asked> out;
    for (const TickerRequest& r : fake_->Requests()) {
      if (!r.Path().starts_with("/api/v5/")) continue;
      const bool list = r.Path() == FakeExchange::kInstrumentsPath;
      out.push_back(
          {list, r.Query(list ? "instFamily" : "instId"), r.Host(), r.requestLine, r.arrived});
    }
    return out;
  }

  // Tickers of `instId` asked after `since`.
  std::size_t TickersOf(const std::string& instId, TickerRequest::Time since = {}) const {
    std::size_t n = 0;
    for (const Asked& a : AskedOfTheCurrentApi()) {
      n += !a.list && a.what == instId && a.arrived > since ? 1 : 0;
    }
    return n;
  }

  // The requests one a line, a run of the same one as one line.
  static std::string Listing(const std::vector<Asked>& asked) {
    std::string out;
    for (std::size_t i = 0, n = 1; i < asked.size(); i += n) {
      const std::string line = asked[i].host + " " + asked[i].line;
      for (n = 1; i + n < asked.size() && asked[i + n].host + " " + asked[i + n].line == line;) ++n;
      out += "  " + line + (n > 1 ? " (" + std::to_string(n) + " times)" : "") + "\n";
    }
    return out;
  }

  bool ErrorBoxShown() const { return WindowNamed(kErrorBoxName) != 0; }
};

// --- Periods at a roll -------------------------------------------------------

struct RollCase {
  const char* name;
  int item;  // the market item: 1 this_week, 2 next_week, 3 quarter
  const char* period;
  bool beforeQuarterly;
};

void PrintTo(const RollCase& k, std::ostream* os) { *os << k.name; }

class ExchangeTodayRoll : public ExchangeToday, public ::testing::WithParamInterface<RollCase> {};

// This week's contract expires seconds after Start. Every contract listed
// before or after has a price of its own, so the caption tells which one
// the program shows.
TEST_P(ExchangeTodayRoll, AfterTheRollThePeriodIsTheContractTheExchangeNowCallsSo) {
  const RollCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch({kGlobal, kFormer}));
  app_->PickTypeItem(k.item);
  const c::Roll roll{c::NowMillis() + 15 * c::kSecond, k.beforeQuarterly, 3 * c::kSecond};
  const auto rollHere = std::chrono::steady_clock::now() + 15s;
  fake_->ScheduleRoll(roll);
  const c::Millis before = roll.at - 1, after = roll.at + roll.opensAfter;
  std::string was = fake_->ContractId(kFamily, k.period, before);
  const std::string is = fake_->ContractId(kFamily, k.period, after);
  if (k.period == std::string(c::kQuarter) && k.beforeQuarterly &&
      c::MonthOf(roll.at + 2 * c::kWeek) % 3 != 0) {
    // The quarterly two weeks out expires in a month of no quarterlies
    // (the test runs far from one): by its expiry it is no quarter's, and
    // the quarter is the one after it from the start.
    was = fake_->ContractId(kFamily, c::kNextQuarter, before);
  }
  // Prices between the default fall-to and rise-to prices (5 and 7): no
  // alert goes off.
  std::map<std::string, std::string> priceOf;
  for (const c::Millis at : {before, after}) {
    for (const c::Listed& row : c::ListedAt(at, roll)) {
      const std::string id = c::InstId(kFamily, row.expiry);
      if (priceOf.count(id) != 0) continue;
      priceOf[id] = "5." + std::to_string(priceOf.size() + 1);
      fake_->SetPrice(id, TickerAnswer::PriceText(priceOf[id]));
    }
  }

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption(priceOf[was]))
      << "before the roll, " << k.period << " is " << was << "; caption: " << app_->Caption()
      << "\n" << Listing(AskedOfTheCurrentApi());
  ASSERT_LT(c::NowMillis(), roll.at) << "the first price came after the roll";
  ASSERT_TRUE(WaitUntil([&] { return app_->Caption() == CaptionFor(priceOf[is]); },
                        kLong + std::chrono::milliseconds(roll.at - c::NowMillis())))
      << "after the roll, " << k.period << " is " << is << "; caption: " << app_->Caption()
      << "\n" << Listing(AskedOfTheCurrentApi());
  ASSERT_TRUE(WaitUntil([&] { return TickersOf(is, rollHere + roll.opensAfter * 1ms) >= 3; },
                        kLong + 20s))
      << "polling does not go on\n" << Listing(AskedOfTheCurrentApi());
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_FALSE(ErrorBoxShown());

  // The list at Start and once more at the roll; between them and after
  // them, one ticker a poll, of the contract the list gave.
  const std::vector<Asked> asked = AskedOfTheCurrentApi();
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(asked[0].list) << Listing(asked);
  std::size_t lists = 0;
  for (std::size_t i = 1; i < asked.size(); ++i) {
    if (asked[i].list) {
      ++lists;
      EXPECT_EQ(asked[i].what, kFamily);
      continue;
    }
    EXPECT_EQ(asked[i].what, lists == 0 ? was : is) << "request " << i << "\n" << Listing(asked);
  }
  EXPECT_EQ(lists, 1u) << "the list is read again at the roll, and only then\n" << Listing(asked);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, ExchangeTodayRoll,
    ::testing::Values(RollCase{"ThisWeek", 1, c::kThisWeek, false},
                      RollCase{"NextWeek", 2, c::kNextWeek, false},
                      RollCase{"QuarterAtAWeeklyRoll", 3, c::kQuarter, false},
                      RollCase{"QuarterTwoWeeksBeforeAQuarterly", 3, c::kQuarter, true}),
    [](const ::testing::TestParamInfo<RollCase>& info) { return std::string(info.param.name); });

// --- Hosts -------------------------------------------------------------------

struct HostCase {
  const char* name;
  std::vector<std::string> resolving;
  std::string asked;
};

void PrintTo(const HostCase& k, std::ostream* os) { *os << k.name; }

class ExchangeTodayHosts : public ExchangeToday, public ::testing::WithParamInterface<HostCase> {};

TEST_P(ExchangeTodayHosts, TheGlobalHostFirstThenTheFormerOne) {
  const HostCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch(k.resolving));
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption() << "\n"
                                     << Listing(AskedOfTheCurrentApi());
  ASSERT_TRUE(WaitUntil([&] { return fake_->LiveRequestCount() >= 4; }, kLong))
      << "polling does not go on";
  ASSERT_NO_FATAL_FAILURE(Stop());
  for (const TickerRequest& r : fake_->Requests()) EXPECT_EQ(r.Host(), k.asked) << r.requestLine;
}

INSTANTIATE_TEST_SUITE_P(
    Resolving, ExchangeTodayHosts,
    ::testing::Values(HostCase{"OnlyTheGlobalHost", {kGlobal}, kGlobal},
                      HostCase{"OnlyTheFormerHost", {kFormer}, kFormer},
                      HostCase{"Both", {kGlobal, kFormer}, kGlobal}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

struct RegionCase {
  const char* name;
  std::vector<std::pair<std::string, TickerAnswer>> refusing;
  std::string answering;
};

void PrintTo(const RegionCase& k, std::ostream* os) { *os << k.name; }

class ExchangeTodayRegion : public ExchangeToday,
                            public ::testing::WithParamInterface<RegionCase> {};

// Every host resolves; the global one refuses the user's region or address
// (and in one case the EEA's too). The regional hosts have no futures: the
// pair is a spot one.
TEST_P(ExchangeTodayRegion, ARefusedRegionMovesToTheRegionalHostThatAnswersForTheRun) {
  const RegionCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch({kGlobal, kFormer, kEea, kUs}));
  for (const auto& [host, answer] : k.refusing) fake_->RefuseHost(host, answer);
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  app_->PickTypeItem(0);
  app_->SetEditText(layout::kPairEdit, "btc_usdt");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption() << "\n"
                                     << Listing(AskedOfTheCurrentApi());
  ASSERT_TRUE(WaitUntil([&] { return fake_->RequestCountTo(k.answering) >= 4; }, kLong))
      << "polling does not go on at " << k.answering << "\n" << Listing(AskedOfTheCurrentApi());
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_FALSE(ErrorBoxShown()) << "a refused region is not the pair's fault";

  // Refusals until the host that answers; from its first answer on, only it.
  const std::vector<Asked> asked = AskedOfTheCurrentApi();
  bool found = false;
  for (const Asked& a : asked) {
    EXPECT_EQ(a.line, "GET /api/v5/market/ticker?instId=BTC-USDT HTTP/1.1");
    found = found || a.host == k.answering;
    if (found) {
      EXPECT_EQ(a.host, k.answering) << Listing(asked);
    } else {
      EXPECT_TRUE(std::any_of(k.refusing.begin(), k.refusing.end(),
                              [&](const auto& r) { return r.first == a.host; }))
          << a.host << " was asked before " << k.answering << "\n" << Listing(asked);
    }
  }
  EXPECT_EQ(fake_->RequestCountTo(kFormer), 0u) << "the former host is for a name that does not resolve";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ExchangeTodayRegion,
    ::testing::Values(
        RegionCase{"Compliance50051", {{kGlobal, Compliance()}}, kEea},
        RegionCase{"Address50121",
                   {{kGlobal, TickerAnswer::Refusal(
                                  200, "50121",
                                  "You can't access our services through the IP address.")}},
                   kEea},
        RegionCase{"Http403", {{kGlobal, Page(403, "Forbidden")}}, kEea},
        RegionCase{"Http451", {{kGlobal, Page(451, "Unavailable For Legal Reasons")}}, kEea},
        RegionCase{"TheEeaRefusesToo", {{kGlobal, Compliance()}, {kEea, Compliance()}}, kUs}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST_F(ExchangeToday, TheHostNamedInTheEnvironmentIsTheOnlyOneAsked) {
  ASSERT_NO_FATAL_FAILURE(
      Launch({kGlobal, kFormer, kEea, kUs}, {"ZANTREL_EXCHANGE_HOST=" + kUs}));
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption() << "\n"
                                     << Listing(AskedOfTheCurrentApi());
  ASSERT_TRUE(WaitUntil([&] { return fake_->LiveRequestCount() >= 4; }, kLong))
      << "polling does not go on";
  ASSERT_NO_FATAL_FAILURE(Stop());
  // The default market is the quarter: the list and the tickers, all there.
  const std::vector<Asked> asked = AskedOfTheCurrentApi();
  EXPECT_TRUE(asked.at(0).list);
  EXPECT_EQ(fake_->RequestCountTo(kUs), fake_->RequestCount()) << Listing(asked);
}

TEST_F(ExchangeToday, APairWithSpacesAroundItIsAskedForWithout) {
  ASSERT_NO_FATAL_FAILURE(Launch({kGlobal, kFormer}));
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  struct Row {
    int item;  // 0 spot, 3 quarter
    const char* pair;
    std::string family;  // for the quarter
    std::string instId;
  };
  const Row rows[] = {{0, " btc_usdt ", "", "BTC-USDT"},
                      {3, " eos_usd ", kFamily, fake_->ContractId(kFamily, c::kQuarter)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pair);
    const std::size_t before = AskedOfTheCurrentApi().size();
    app_->PickTypeItem(row.item);
    app_->SetEditText(layout::kPairEdit, row.pair);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitUntil([&] { return TickersOf(row.instId) >= 2; }, kLong))
        << Listing(AskedOfTheCurrentApi());
    ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption();
    ASSERT_NO_FATAL_FAILURE(Stop());
    const std::vector<Asked> asked = AskedOfTheCurrentApi();
    for (std::size_t i = before; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].what, asked[i].list ? row.family : row.instId) << Listing(asked);
    }
  }
}

// --- What the exchange refuses, and what it has no price for -----------------

struct RefusedPairCase {
  const char* name;
  std::string pair;
  bool emptyList;  // the family is known but lists nothing
  std::string family;
};

void PrintTo(const RefusedPairCase& k, std::ostream* os) { *os << k.name; }

class ExchangeTodayRefusedPair : public ExchangeToday,
                                 public ::testing::WithParamInterface<RefusedPairCase> {};

TEST_P(ExchangeTodayRefusedPair, GivesTheBoxThenIdle) {
  const RefusedPairCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch({kGlobal, kFormer}));
  if (k.emptyList) fake_->SetInstruments("");
  app_->SetEditText(layout::kPairEdit, k.pair);  // on the default market, the quarter
  app_->Click(layout::kButton);
  unsigned long box = 0;
  ASSERT_TRUE(WaitUntil([&] { return (box = WindowNamed(kErrorBoxName)) != 0; }, kLong))
      << "no message box; caption: " << app_->Caption() << "\n"
      << Listing(AskedOfTheCurrentApi());
  const std::vector<Asked> asked = AskedOfTheCurrentApi();
  ASSERT_EQ(asked.size(), 1u) << "the list, and nothing after it\n" << Listing(asked);
  EXPECT_TRUE(asked[0].list);
  EXPECT_EQ(asked[0].what, k.family);
  PressKeys(box, "Return");
  ASSERT_TRUE(WaitUntil([&] { return !ErrorBoxShown(); }, kLong));
  Ink now;
  EXPECT_TRUE(WaitForStatus([&](const Ink& ink) { return ink == idle_; }, &now))
      << "not idle after the box";
  EXPECT_EQ(fake_->RequestCount(), 1u) << "asked again after the box";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ExchangeTodayRefusedPair,
    ::testing::Values(RefusedPairCase{"UnknownFamily", "foo_usd", false, "FOO-USD"},
                      RefusedPairCase{"EmptyList", "eos_usd", true, "EOS-USD"}),
    [](const ::testing::TestParamInfo<RefusedPairCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ExchangeToday, AContractWithNoTradeYetShowsNoPriceAndPollingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Launch({kGlobal, kFormer}));
  const std::string quarter = fake_->ContractId(kFamily, c::kQuarter);
  fake_->SetPrice(quarter, TickerAnswer::PriceText(""));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return TickersOf(quarter) >= 3; }, kLong))
      << "polling does not go on\n" << Listing(AskedOfTheCurrentApi());
  Ink noTrade;
  ASSERT_TRUE(WaitForStatus([&](const Ink& ink) { return ink != idle_; }, &noTrade));
  EXPECT_EQ(app_->Caption(), CaptionFor(""));
  EXPECT_FALSE(ErrorBoxShown()) << "no trade yet is not the pair's fault";

  // An answer that cannot be read says something else: the status tells the
  // contract that has not traded from a fault.
  fake_->SetPrice(quarter, TickerAnswer::Body("not a ticker"));
  Ink unreadable;
  EXPECT_TRUE(WaitForStatus([&](const Ink& ink) { return ink != noTrade && ink != idle_; },
                            &unreadable))
      << "the status says the same for no trade yet as for an unreadable answer";

  // The first trade's price shows.
  fake_->SetPrice(quarter, TickerAnswer::PriceText("6.5"));
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption();
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
