// The monitoring worker against fakes: which URL it asks for, what it shows,
// when it raises the alert, and how it treats answers that reject the pair
// or carry no price. No network, no window, no waiting: the fake clock moves
// only when a test moves it.
#include <gtest/gtest.h>

#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "monitor/Worker.h"
#include "tests/support/MonitorWorld.h"

using namespace platform;
using namespace monitor;
using namespace std::chrono_literals;
using testing_support::MonitorWorld;
using testing_support::V1TickerBody;
using text::FromUtf8;

namespace {

class Worker : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(EndAllThreads(10s), 0); }

  // Starts the worker and waits until its first poll is over (it sleeps in a
  // delay: the next poll's or the alert's flashing).
  void StartAndFinishFirstPoll() {
    // The worker runs on its own thread against world.context; the fixture never ends it itself
    // and leaves that to TearDown's EndAllThreads.
    worker = StartThread([this] { MonitorWorker(world.context); });
    ASSERT_NE(worker, 0u);
    // WaitForDelays(1) returns once the worker has asked the fake clock for its first delay. The
    // first poll comes before any delay, so everything that poll does is visible from here on.
    ASSERT_TRUE(world.WaitForDelays(1));
  }
  void Set(std::string_view control, const std::string& value) {
    world.ui.SetText(control, kPropCaption, value);
  }
  text::Text Caption(std::string_view control) { return world.ui.GetText(control, kPropCaption); }
  // An alert counts only when the global AlertFlag is 1 and the fake sound is playing at the same
  // time; either one alone fails the check.
  bool Alerted() { return AlertFlag == 1 && world.sound.Playing(); }
  text::Text Status() { return world.ui.StatusText(controls::状态条1, 1); }

  MonitorWorld world;
  ThreadHandle worker = 0;
};

// Each row sets the market selection and the pair, then expects exactly one URL. Index 0 is spot;
// 1 to 3 are futures with the period in contract_type. For example, row 2 with "btc_usd" gives the
// futures base plus "next_week&symbol=btc_usd". The pair goes in unchanged: spaces, capitals and
// an unescaped "&b=c" all appear as typed.
TEST_F(Worker, AsksForTheSelectedMarketWithThePairAsTyped) {
  const std::string spot = "https://www.okex.com/api/v1/ticker.do?symbol=";
  const std::string futures = "https://www.okex.com/api/v1/future_ticker.do?contract_type=";
  struct Row {
    const char* name;
    int market;
    std::string pair;
    std::string url;
    monitor::Market asked;
    std::string period;
  } rows[] = {
      {"spot", 0, "eos_usd", spot + "eos_usd", Market::kSpot, ""},
      {"this week", 1, "eos_usd", futures + "this_week&symbol=eos_usd", Market::kFutures,
       "this_week"},
      {"next week", 2, "btc_usd", futures + "next_week&symbol=btc_usd", Market::kFutures,
       "next_week"},
      {"quarter", 3, "eos_usd", futures + "quarter&symbol=eos_usd", Market::kFutures, "quarter"},
      {"spaces and capitals", 0, " EOS_Usd ", spot + " EOS_Usd ", Market::kSpot, ""},
      {"futures, odd pair", 3, "a&b=c", futures + "quarter&symbol=a&b=c", Market::kFutures,
       "quarter"},
      {"nothing selected", -1, "eos_usd",
       "https://www.okex.com/api/v1/future_ticker.do?"
       "contract_type=&symbol=eos_usd",
       Market::kFutures, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh world rather than the fixture's, so the URL and request logs hold only
    // this row's single poll.
    MonitorWorld w;
    w.ui.SetInt(controls::组合框_类型, kPropSelection, row.market);
    w.ui.SetText(controls::编辑框_货币对, kPropCaption, row.pair);
    ThreadHandle h = StartThread([&w] { MonitorWorker(w.context); });
    ASSERT_TRUE(w.WaitForDelays(1));
    EXPECT_EQ(w.ticker.Urls(), std::vector<std::string>{row.url});
    // What the URL was made of goes with it.
    const std::vector<monitor::TickerRequest> asked = w.ticker.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].market, row.asked);
    EXPECT_EQ(asked[0].pair, row.pair);
    EXPECT_EQ(asked[0].contractType, row.period);
    // The thread is ended and joined before w goes out of scope, because the lambda holds w by
    // reference and the worker would otherwise stay asleep in its delay.
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 10s));
  }
}

TEST_F(Worker, FirstPollAtOnceThenOneASecond) {
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  StartAndFinishFirstPoll();
  EXPECT_EQ(world.ticker.Urls().size(), 1u) << "the first poll comes before any delay";
  // Requested() lists the delays asked for so far; after the first poll that is exactly one, of
  // one second.
  EXPECT_EQ(world.clock.Requested(), std::vector<std::chrono::nanoseconds>{1s});
  // Each NextSecond moves the fake clock past the pending delay and allows exactly one more poll,
  // so the URL count goes 2, 3, 4.
  for (std::size_t polls = 2; polls <= 4; ++polls) {
    ASSERT_TRUE(world.NextSecond());
    EXPECT_EQ(world.ticker.Urls().size(), polls);
  }
  EXPECT_FALSE(Alerted());
}

// The price is shown in the caption and the label, then compared: a price
// equal to a threshold reaches it, 0.0000002 short of it does not; the fall
// check comes first; an empty threshold reads 0; a price of 0, none, or a
// text that is no number never alerts.
TEST_F(Worker, ShowsThePriceAndAlertsAtEitherThreshold) {
  struct Row {
    const char* name;
    std::string answer;
    std::string fallTo, riseTo;
    std::string shown;     // the price text after "$"
    // Kept as a char8_t literal so the table stays in UTF-8 source text; it is converted with
    // FromUtf8 before it is compared.
    const char8_t* alert;  // up, down or empty (none)
  } rows[] = {
      {"between", V1TickerBody("\"6\""), "5", "7", "6", u8""},
      {"at the fall-to price", V1TickerBody("\"5\""), "5", "7", "5", u8"下"},
      {"just above the fall-to price", V1TickerBody("\"5.0000002\""), "5", "7", "5.0000002", u8""},
      {"below the fall-to price", V1TickerBody("4.5"), "5", "7", "4.5", u8"下"},
      {"at the rise-to price", V1TickerBody("\"7\""), "5", "7", "7", u8"上"},
      {"just below the rise-to price", V1TickerBody("\"6.9999998\""), "5", "7", "6.9999998", u8""},
      {"above the rise-to price", V1TickerBody("409.2"), "5", "7", "409.2", u8"上"},
      {"both hold: the fall wins", V1TickerBody("\"6\""), "7", "5", "6", u8"下"},
      {"empty rise-to", V1TickerBody("\"6\""), "5", "", "6", u8"上"},
      {"empty fall-to", V1TickerBody("\"6\""), "", "7", "6", u8""},
      {"full-width digits in a threshold", V1TickerBody("\"6\""), "5", FromUtf8(u8"６"), "6",
       u8"上"},
      {"price 0", V1TickerBody("\"0\""), "5", "", "0", u8""},
      {"price 0, negative rise-to", V1TickerBody("0"), "-1", "-1", "0", u8""},
      {"string with a trailing zero", V1TickerBody("\"33.10\""), "5", "40", "33.1", u8""},
      {"number with a zero fraction", V1TickerBody("432.0"), "5", "500", "432", u8""},
      {"no number", V1TickerBody("\"abc\""), "5", "", "null", u8""},
      {"null", V1TickerBody("null"), "5", "", "null", u8""},
      {"no ticker", R"({"date":"1"})", "5", "", "", u8""},
      {"empty answer", "", "5", "", "", u8""},
      {"HTML page", "<html><body>502 Bad Gateway</body></html>", "5", "", "", u8""},
      {"Error with a capital E", R"({"ticker":{"last":"6"},"msg":"Error"})", "5", "7", "6", u8""},
  };
  // The comparisons are inclusive. A price of 5 against a fall-to of 5 alerts, and 5.0000002 does
  // not. With fall-to 7 and rise-to 5, a price of 6 meets both, and the fall-to label is coloured.
  // "33.10" is shown as "33.1", and a price that is no number is shown as "null". An answer with a
  // capital-E "Error" is not taken as a rejection.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MonitorWorld w;
    w.ticker.SetDefault(row.answer);
    w.ui.SetText(controls::编辑框_下跌至, kPropCaption, row.fallTo);
    w.ui.SetText(controls::编辑框_上涨至, kPropCaption, row.riseTo);
    ThreadHandle h = StartThread([&w] { MonitorWorker(w.context); });
    ASSERT_TRUE(w.WaitForDelays(1));
    // The main window caption is the fixed prefix followed by the price text, and the label holds
    // "$" followed by the same text. When there is no ticker, both end right after "$".
    EXPECT_EQ(w.ui.GetText(controls::主窗口, kPropCaption), FromUtf8(u8"预警窗口 $") + row.shown);
    EXPECT_EQ(w.ui.GetText(controls::标签_实时价格, kPropCaption), "$" + row.shown);
    const std::string alert = FromUtf8(std::u8string_view(row.alert));
    if (alert.empty()) {
      EXPECT_EQ(AlertFlag, 0);
      EXPECT_FALSE(w.sound.Playing());
      // With no alert, the worker sleeps one second as usual, so moving the clock gives a second
      // request.
      EXPECT_TRUE(w.NextSecond()) << "polling goes on";
      EXPECT_EQ(w.ticker.Urls().size(), 2u);
    } else {
      EXPECT_EQ(AlertFlag, 1);
      EXPECT_TRUE(w.sound.Playing());
      const bool up = alert == FromUtf8(u8"上");
      // An up alert colours the rise-to label red, and a down alert colours the fall-to label
      // green; the other label must stay at kDefaultColor.
      EXPECT_EQ(w.ui.GetInt(up ? controls::标签_上涨至 : controls::标签_下跌至, kPropBackColor),
                up ? kRed : kGreen);
      EXPECT_EQ(w.ui.GetInt(up ? controls::标签_下跌至 : controls::标签_上涨至, kPropBackColor),
                kDefaultColor);
      EXPECT_TRUE(w.NextSecond());
      // After an alert, the delay the worker sleeps in is the flashing. Moving the clock a second
      // therefore sends no new request.
      EXPECT_EQ(w.ticker.Urls().size(), 1u) << "an alert polls no more";
    }
    // None of these answers opens a message box, not even an empty body or an HTML error page.
    EXPECT_TRUE(w.ui.Boxes().empty());
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 10s));
  }
}

// The flag is preset to 1, so the worker plays no sound and keeps polling. Once the test clears
// it, the very next poll with the same price raises the alert. The flag alone gates a new alert.
TEST_F(Worker, AnAlertAlreadyOnRaisesNoOtherAndPollingGoesOn) {
  world.ticker.SetDefault(V1TickerBody("\"9\""));
  AlertFlag = 1;
  StartAndFinishFirstPoll();
  EXPECT_FALSE(world.sound.Playing());
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(world.ticker.Urls().size(), 2u);
  EXPECT_EQ(Caption(controls::标签_实时价格), "$9");
  AlertFlag = 0;
  ASSERT_TRUE(world.NextSecond());
  EXPECT_TRUE(Alerted()) << "the next poll alerts once the flag is clear";
}

// Edits made while the worker sleeps are read at the next poll. The new URL shows the world's
// default market selection is the quarter, and a rise-to of 5.5 now lies below the price of 6.
TEST_F(Worker, ThresholdsAndPairEditedBetweenPollsCountAtTheNextPoll) {
  world.ticker.SetDefault(V1TickerBody("\"6\""));
  StartAndFinishFirstPoll();
  EXPECT_FALSE(Alerted());
  Set(controls::编辑框_货币对, "btc_usd");
  Set(controls::编辑框_上涨至, "5.5");
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(world.ticker.Urls().back(),
            "https://www.okex.com/api/v1/future_ticker.do?contract_type=quarter&symbol=btc_usd");
  EXPECT_TRUE(Alerted());
  EXPECT_EQ(world.ui.GetInt(controls::标签_上涨至, kPropBackColor), kRed);
}

// Bodies of the old service and answers of the current API, in turns.
TEST_F(Worker, PricesComeAndGoWithTheAnswers) {
  using Kind = monitor::TickerAnswer::Kind;
  // Queued answers are served one per poll in queue order. The first three are old-service bodies;
  // the rest are TickerAnswer values built field by field.
  world.ticker.Queue(V1TickerBody("\"6.1\""));
  world.ticker.Queue("");
  world.ticker.Queue(V1TickerBody("6.25"));
  world.ticker.Queue({Kind::kPrice, {}, "6.5", 1700000000123, {}});
  world.ticker.Queue({Kind::kNoPrice, {}, {}, {}, "why"});
  world.ticker.Queue({Kind::kPrice, {}, "7", {}, {}});
  StartAndFinishFirstPoll();
  EXPECT_EQ(Caption(controls::标签_实时价格), "$6.1");
  ASSERT_TRUE(world.NextSecond());
  // An empty body clears the price: the label shows only "$" and the caption only its prefix.
  EXPECT_EQ(Caption(controls::标签_实时价格), "$") << "no answer: no price";
  EXPECT_EQ(Caption(controls::主窗口), FromUtf8(u8"预警窗口 $"));
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::标签_实时价格), "$6.25");
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::主窗口), FromUtf8(u8"预警窗口 $6.5"));
  EXPECT_EQ(Caption(controls::标签_实时价格), "$6.5");
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::标签_实时价格), "$") << "no price, as a failed request";
  EXPECT_FALSE(Alerted());
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::标签_实时价格), "$7");
  // The plain kPrice answer of 7 raises the alert under the world's default thresholds.
  EXPECT_TRUE(Alerted()) << "a price of the current API reaches the rise-to price";
  EXPECT_TRUE(world.ui.Boxes().empty());
}

// An answer with "error" anywhere rejects the pair, as does an unknown pair
// of the current API: the box, then the status text, then the start/stop
// handler, after which the worker leaves.
TEST_F(Worker, AnErrorAnswerShowsTheBoxAndRunsTheStopHandler) {
  // Runs once for each path: an old-service body carrying an error code, and a kUnknownPair
  // answer.
  for (const bool current : {false, true}) {
    SCOPED_TRACE(current ? "the current API" : "the old service");
    MonitorWorld w;
    if (current) {
      w.ticker.Queue({monitor::TickerAnswer::Kind::kUnknownPair, {}, {}, {}, {}});
    } else {
      w.ticker.SetDefault(R"({"error_code":1007,"result":false})");
    }
    const auto status = [&w] { return w.ui.StatusText(controls::状态条1, 1); };
    std::vector<std::string> seen;
    // The box must use kMbOk and an empty title. The status pane must still be empty while the box
    // is up, which pins the order: box first, status second.
    w.ui.OnMessageBox([&](const text::Text& message, int flags, const text::Text& title) {
      seen.push_back(message);
      EXPECT_EQ(flags, kMbOk);
      EXPECT_EQ(title, "");
      EXPECT_EQ(status(), "") << "the status text comes after the box";
      return 1;
    });
    std::atomic<int> handled{0};
    // The handler finds the status already set and counts its calls; exactly one is expected.
    w.context.startStop = [&] {
      EXPECT_EQ(status(), FromUtf8(u8"货币对填写错误！"));
      ++handled;
    };
    ThreadHandle h = StartThread([&w] { MonitorWorker(w.context); });
    // No EndThread is called, so the join succeeds only if the worker returns by itself after the
    // handler.
    EXPECT_TRUE(JoinThread(h, 10s)) << "the worker leaves after the handler";
    EXPECT_EQ(seen, std::vector<std::string>{FromUtf8(u8"货币对填写错误！")});
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(w.ticker.Urls().size(), 1u);
    // Any price the worker shows carries a leading "$", so a bare "null" means the label was never
    // written.
    EXPECT_EQ(w.ui.GetText(controls::标签_实时价格, kPropCaption), "null") << "no price was shown";
    // No delay was asked for at all, so the worker left during its first poll.
    EXPECT_TRUE(w.clock.Requested().empty());
  }
}

}  // namespace
