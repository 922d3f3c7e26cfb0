// The fake exchange's current API on its own: the futures schedule it lists,
// its answers per family, per instrument and per host, and a roll of this
// week's contract. Asked with libcurl over loopback inside the sandbox, each
// host name pinned to 127.0.0.1 so that nothing is looked up.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/ContractSchedule.h"
#include "tests/support/FakeExchange.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace c = testing_support::contracts;

// The ids are the expected suffixes for the four rows, in row order.
struct ListedCase {
  const char* when;
  c::Millis now;
  std::vector<const char*> ids;  // this week, next week, quarter, next quarter
};

// For each instant, ListedAt must return four rows in period order. Each row's id must come from
// its expiry, and each expiry must fall at 08:00 UTC and lie after now. Each row must be listed no
// later than now, and none may be preopen. At 07:59 on a Friday, that day's contract is still this
// week's; at 08:00 every row moves one contract on.
TEST(ContractScheduleTest, ListsTheWeekliesAndTheTwoQuarterliesAfterThem) {
  const std::vector<ListedCase> cases = {
      // The exchange's own answer of December 2024: next week's is a quarterly.
      {"2024-12-16 Monday", c::FromUtc(2024, 12, 16, 9), {"241220", "241227", "250328", "250627"}},
      {"an ordinary week", c::FromUtc(2026, 11, 3, 12), {"261106", "261113", "261225", "270326"}},
      {"Friday 07:59", c::FromUtc(2026, 11, 6, 7, 59), {"261106", "261113", "261225", "270326"}},
      {"Friday 08:00, the expiry", c::FromUtc(2026, 11, 6, 8), {"261113", "261120", "261225", "270326"}},
      {"three weeks before a quarterly", c::FromUtc(2026, 12, 1), {"261204", "261211", "261225", "270326"}},
      {"two weeks before a quarterly", c::FromUtc(2026, 12, 12), {"261218", "261225", "270326", "270625"}},
      {"the quarterly's own week", c::FromUtc(2026, 12, 21), {"261225", "270101", "270326", "270625"}},
      // June 2027 ends on a Wednesday: its last Friday is the 25th.
      {"a quarter ending mid-week", c::FromUtc(2027, 6, 20), {"270625", "270702", "270924", "271231"}},
      {"across a leap day", c::FromUtc(2028, 2, 27), {"280303", "280310", "280331", "280630"}},
  };
  for (const ListedCase& k : cases) {
    const std::vector<c::Listed> rows = c::ListedAt(k.now);
    ASSERT_EQ(rows.size(), 4u) << k.when;
    const char* periods[] = {c::kThisWeek, c::kNextWeek, c::kQuarter, c::kNextQuarter};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i].period, periods[i]) << k.when;
      EXPECT_EQ(c::InstId("BTC-USD", rows[i].expiry), std::string("BTC-USD-") + k.ids[i])
          << k.when << ", " << periods[i];
      // Millis counts from midnight UTC, so an expiry's remainder modulo a day is its time of day;
      // it must equal eight hours.
      EXPECT_EQ(rows[i].expiry % c::kDay, 8 * 3600 * c::kSecond) << k.when << ": 08:00 UTC";
      EXPECT_GT(rows[i].expiry, k.now) << k.when;
      EXPECT_LE(rows[i].listed, k.now) << k.when;
      EXPECT_FALSE(rows[i].preopen) << k.when;
    }
  }
}

// Before a roll, this week's contract expires at the roll instant itself. At the roll every row
// moves one contract on, and the new contract is preopen for three seconds. A weekly roll adds the
// new row at index 1. The roll before a quarterly adds it at index 3, where mar is followed by
// jun.
TEST(ContractScheduleTest, ARollMovesEachPeriodToTheContractAfterIt) {
  // A roll at an odd instant of a week in September, and one two weeks
  // before a quarterly in December.
  const c::Millis t = c::FromUtc(2027, 9, 8, 13, 17) + 6 * c::kSecond;
  const c::Millis u = c::FromUtc(2027, 12, 1, 13, 17) + 6 * c::kSecond;
  const c::Roll weekly{t, false, 3 * c::kSecond};
  const c::Roll beforeQuarterly{u, true, 3 * c::kSecond};
  const c::Millis sep = c::FromUtc(2027, 9, 24, 8), dec = c::FromUtc(2027, 12, 31, 8);
  const c::Millis mar = c::FromUtc(2028, 3, 31, 8), jun = c::FromUtc(2028, 6, 30, 8);
  struct Step {
    const char* when;
    c::Roll roll;
    c::Millis now;
    std::vector<c::Millis> expiries;
    int preopen;  // the row not trading yet, -1 for none
  };
  const c::Millis w = c::kWeek;
  const std::vector<Step> steps = {
      {"before", weekly, t - 1, {t, t + w, sep, dec}, -1},
      {"at the roll", weekly, t, {t + w, t + 2 * w, sep, dec}, 1},
      {"opened", weekly, t + 3 * c::kSecond, {t + w, t + 2 * w, sep, dec}, -1},
      {"before, quarterly", beforeQuarterly, u - 1, {u, u + w, u + 2 * w, mar}, -1},
      {"at the roll, quarterly", beforeQuarterly, u, {u + w, u + 2 * w, mar, jun}, 3},
      {"opened, quarterly", beforeQuarterly, u + 3 * c::kSecond, {u + w, u + 2 * w, mar, jun}, -1},
  };
  for (const Step& s : steps) {
    const std::vector<c::Listed> rows = c::ListedAt(s.now, s.roll);
    ASSERT_EQ(rows.size(), 4u) << s.when;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i].expiry, s.expiries[i]) << s.when << ", row " << i;
      // Only the row at index preopen may be preopen; a value of -1 matches no row.
      EXPECT_EQ(rows[i].preopen, static_cast<int>(i) == s.preopen) << s.when << ", row " << i;
    }
    // The new contract's listing time is the roll instant.
    if (s.preopen >= 0) EXPECT_EQ(rows[s.preopen].listed, s.roll.at) << s.when;
  }
}

// An answer of the fake as a client gets it.
struct Got {
  // Stays 0 unless CURLINFO_RESPONSE_CODE fills it, for example when the transfer fails.
  long status = 0;
  std::string body;
};

// This is the libcurl write callback; it appends each chunk to the string given as WRITEDATA.
// Returning size * n tells libcurl every byte was taken; any other count aborts the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class FakeExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole fixture is skipped unless the sandbox provides the private network the fake
    // listens on.
    ZANTREL_REQUIRE(SandboxStatus(), "no private network for the fake exchange");
    fake_ = std::make_unique<FakeExchange>(0);
  }

  Got Get(const std::string& host, const std::string& target) {
    CURL* curl = curl_easy_init();
    curl_slist* resolve = curl_slist_append(
        nullptr, (host + ":" + std::to_string(fake_->Port()) + ":127.0.0.1").c_str());
    // The fake's CA is passed from memory. With CURL_BLOB_COPY, libcurl copies the bytes during
    // setopt.
    curl_blob ca{const_cast<char*>(fake_->CaPem().data()), fake_->CaPem().size(),
                 CURL_BLOB_COPY};
    Got got;
    const std::string url = "https://" + host + ":" + std::to_string(fake_->Port()) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(curl);
    // A failed transfer is reported but still returns a Got, with whatever status and body were
    // received.
    EXPECT_EQ(result, CURLE_OK) << url << ": " << curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &got.status);
    // The easy handle is cleaned up before the resolve list is freed, because the handle refers to
    // that list until cleanup.
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return got;
  }

  Got List(const std::string& family, const std::string& host = FakeExchange::kGlobalHost) {
    return Get(host, "/api/v5/public/instruments?instType=FUTURES&instFamily=" + family);
  }
  Got Ticker(const std::string& instId, const std::string& host = FakeExchange::kGlobalHost) {
    return Get(host, "/api/v5/market/ticker?instId=" + instId);
  }

  std::unique_ptr<FakeExchange> fake_;
};

// A field's text in the first object of an answer that has it.
std::string Field(const std::string& body, const std::string& name, std::size_t from = 0) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = body.find(key, from);
  if (at == std::string::npos) return "<none>";
  return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

TEST_F(FakeExchangeTest, ListsAFamilyByTheScheduleAndRefusesOthersAsTheExchangeDoes) {
  const c::Millis now = c::NowMillis();
  const Got eos = List("EOS-USD");
  EXPECT_EQ(eos.status, 200);
  std::size_t at = 0;
  for (const c::Listed& row : c::ListedAt(now)) {
    // Each listed object is searched for after the previous one. The ++at below steps past the
    // current match, so Field reads only that object's fields onward.
    at = eos.body.find("{\"instType\":\"FUTURES\"", at);
    ASSERT_NE(at, std::string::npos) << eos.body;
    EXPECT_EQ(Field(eos.body, "instId", at), c::InstId("EOS-USD", row.expiry));
    EXPECT_EQ(Field(eos.body, "instFamily", at), "EOS-USD");
    EXPECT_EQ(Field(eos.body, "uly", at), "EOS-USD");
    EXPECT_EQ(Field(eos.body, "expTime", at), std::to_string(row.expiry));
    EXPECT_EQ(Field(eos.body, "state", at), "live");
    EXPECT_EQ(Field(eos.body, "alias", at), "");
    ++at;
  }
  fake_->SetAliases(true);
  EXPECT_EQ(Field(List("BTC-USDT").body, "alias"), "this_week");

  struct Refused {
    std::string family;
    long status;
    const char* code;
  };
  // An unknown family gets HTTP 400 with code 51000, an empty family gets 400 with code 50014, and
  // both carry an empty data array.
  for (const Refused& r : std::vector<Refused>{{"FOO-USD", 400, "51000"}, {"", 400, "50014"}}) {
    const Got got = List(r.family);
    EXPECT_EQ(got.status, r.status) << r.family;
    EXPECT_EQ(Field(got.body, "code"), r.code) << r.family;
    EXPECT_NE(got.body.find("\"data\":[]"), std::string::npos) << got.body;
  }
  // SetFamilies replaces the known set rather than adding to it: FOO-USD is now listed and EOS-USD
  // is refused.
  fake_->SetFamilies({"FOO-USD"});
  EXPECT_EQ(List("FOO-USD").status, 200);
  EXPECT_EQ(Field(List("EOS-USD").body, "code"), "51000");
}

TEST_F(FakeExchangeTest, TickersCarryTheTimeAndThePriceOfEachContract) {
  const std::string quarter = fake_->ContractId("BTC-USD", c::kQuarter);
  const std::string week = fake_->ContractId("BTC-USD", c::kThisWeek);
  // A price set for one contract overrides the live default. The quarter therefore answers 40, and
  // this week's contract answers 7.
  fake_->SetPrice(quarter, TickerAnswer::PriceText("40"));
  fake_->SetLiveDefault(TickerAnswer::PriceText("7"));
  const c::Millis before = c::NowMillis();
  const Got q = Ticker(quarter);
  EXPECT_EQ(Field(q.body, "instId"), quarter);
  EXPECT_EQ(Field(q.body, "instType"), "FUTURES");
  EXPECT_EQ(Field(q.body, "last"), "40");
  const c::Millis ts = std::stoll(Field(q.body, "ts"));
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, c::NowMillis());
  EXPECT_EQ(Field(Ticker(week).body, "last"), "7");
  // Both calls below are later than q, so each ts must be strictly greater than q's.
  EXPECT_GT(std::stoll(Field(Ticker(week).body, "ts")), ts) << "a later answer, a later time";
  EXPECT_EQ(Field(Ticker("BTC-USDT").body, "instType"), "SPOT");
  // A contract that is not listed (expired long ago) is unknown.
  EXPECT_EQ(Field(Ticker("BTC-USD-200327").body, "code"), "51001");
}

TEST_F(FakeExchangeTest, AHostCanRefuseEveryRequestWhileTheOthersAnswer) {
  // The refusal comes with HTTP 200 and applies to tickers and listings on that host alike. The
  // EEA host still answers with code 0, and refused requests are still counted.
  fake_->RefuseHost(FakeExchange::kGlobalHost,
                    TickerAnswer::Refusal(200, "50051", "Due to compliance restrictions"));
  EXPECT_EQ(Field(Ticker("BTC-USDT").body, "code"), "50051");
  EXPECT_EQ(Field(List("BTC-USD").body, "code"), "50051");
  EXPECT_EQ(Field(Ticker("BTC-USDT", FakeExchange::kEeaHost).body, "code"), "0");
  EXPECT_EQ(fake_->RequestCountTo(FakeExchange::kGlobalHost), 2u);
  EXPECT_EQ(fake_->RequestCountTo(FakeExchange::kEeaHost), 1u);
  EXPECT_EQ(fake_->RequestsTo(FakeExchange::kEeaHost).at(0).Query("instId"), "BTC-USDT");
  fake_->AllowHost(FakeExchange::kGlobalHost);
  EXPECT_EQ(Field(Ticker("BTC-USDT").body, "code"), "0");
  // These hosts are served by the same fake, and the HTTP 200 answers show each name passes TLS
  // verification.
  for (const char* host : {FakeExchange::kHost, FakeExchange::kLiveHost, FakeExchange::kUsHost}) {
    EXPECT_EQ(Ticker("BTC-USDT", host).status, 200) << host << " is on the certificate";
  }
}

TEST_F(FakeExchangeTest, AtTheRollTheListAndTheTickersChangeTogether) {
  // ContractId at t - 1 gives the ids before the roll, and at t the ids after it. Next week's
  // contract before the roll becomes this week's after it.
  const c::Millis t = c::NowMillis() + 2 * c::kSecond;
  fake_->ScheduleRoll({t, false, 2 * c::kSecond});
  const std::string expiring = fake_->ContractId("ETH-USD", c::kThisWeek, t - 1);
  const std::string next = fake_->ContractId("ETH-USD", c::kNextWeek, t - 1);
  const std::string added = fake_->ContractId("ETH-USD", c::kNextWeek, t);
  EXPECT_EQ(fake_->ContractId("ETH-USD", c::kThisWeek, t), next);
  EXPECT_EQ(Field(List("ETH-USD").body, "instId"), expiring);
  EXPECT_EQ(Field(Ticker(added).body, "code"), "51001") << "not listed yet";

  while (c::NowMillis() < t) std::this_thread::sleep_for(20ms);
  const Got rolled = List("ETH-USD");
  EXPECT_EQ(Field(rolled.body, "instId"), next);
  EXPECT_EQ(rolled.body.find(expiring), std::string::npos);
  // The new contract: listed at the roll, not trading until it opens.
  const auto row = rolled.body.find("\"instId\":\"" + added + "\"");
  ASSERT_NE(row, std::string::npos) << rolled.body;
  // The preopen state is checked only while the opening delay may still be running, since the list
  // request itself can take past t + 2 s.
  if (c::NowMillis() < t + 2 * c::kSecond) {
    EXPECT_EQ(Field(rolled.body, "state", row), "preopen");
    EXPECT_EQ(Field(rolled.body, "listTime", row), std::to_string(t));
  }
  // The expired contract is gone from the list but its ticker still answers with code 0.
  EXPECT_EQ(Field(Ticker(expiring).body, "code"), "0") << "answered for a while after it expired";

  while (c::NowMillis() < t + 2 * c::kSecond) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Field(List("ETH-USD").body, "state", List("ETH-USD").body.find(added)), "live");
  fake_->SetPrice(added, TickerAnswer::PriceText("30"));
  EXPECT_EQ(Field(Ticker(added).body, "last"), "30");
}

TEST_F(FakeExchangeTest, ANewContractAnswersWithoutALastPriceUntilItOpens) {
  // The roll lies one second in the past and its opening delay is 600 seconds, so the added
  // next-quarter contract stays preopen for the whole test and answers code 0 with an empty last
  // price.
  const c::Millis t = c::NowMillis() - c::kSecond;
  fake_->ScheduleRoll({t, true, 600 * c::kSecond});
  const std::string added = fake_->ContractId("BTC-USD", c::kNextQuarter, t);
  const Got got = Ticker(added);
  EXPECT_EQ(Field(got.body, "code"), "0");
  EXPECT_NE(got.body.find("\"last\":\"\""), std::string::npos) << got.body;
  EXPECT_NE(List("BTC-USD").body.find("\"state\":\"preopen\""), std::string::npos);
}

}  // namespace
