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
using testing_support::TickerAnswer;
using text::FromUtf8;

namespace {

class Worker : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(EndAllThreads(10s), 0); }

  // Starts the worker and waits until its first poll is over (it sleeps in a
  // delay: the next poll's or the alert's flashing).
  void StartAndFinishFirstPoll() {
    worker = StartThread([this] { MonitorWorker(world.context); });
    ASSERT_NE(worker, 0u);
    ASSERT_TRUE(world.WaitForDelays(1));
  }
  void Set(std::string_view control, const std::string& value) {
    world.ui.SetText(control, kPropCaption, value);
  }
  text::Text Caption(std::string_view control) { return world.ui.GetText(control, kPropCaption); }
  bool Alerted() { return AlertFlag == 1 && world.sound.Playing(); }
  text::Text Status() { return world.ui.StatusText(controls::状态条1, 1); }

  MonitorWorld world;
  ThreadHandle worker = 0;
};

TEST_F(Worker, AsksForTheSelectedMarketWithThePairAsTyped) {
  const std::string spot = "https://www.okex.com/api/v1/ticker.do?symbol=";
  const std::string futures = "https://www.okex.com/api/v1/future_ticker.do?contract_type=";
  struct Row {
    const char* name;
    int market;
    std::string pair;
    std::string url;
  } rows[] = {
      {"spot", 0, "eos_usd", spot + "eos_usd"},
      {"this week", 1, "eos_usd", futures + "this_week&symbol=eos_usd"},
      {"next week", 2, "btc_usd", futures + "next_week&symbol=btc_usd"},
      {"quarter", 3, "eos_usd", futures + "quarter&symbol=eos_usd"},
      {"spaces and capitals", 0, " EOS_Usd ", spot + " EOS_Usd "},
      {"futures, odd pair", 3, "a&b=c", futures + "quarter&symbol=a&b=c"},
      {"nothing selected", -1, "eos_usd",
       "https://www.okex.com/api/v1/future_ticker.do?"
       "contract_type=&symbol=eos_usd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MonitorWorld w;
    w.ui.SetInt(controls::组合框_类型, kPropSelection, row.market);
    w.ui.SetText(controls::编辑框_货币对, kPropCaption, row.pair);
    ThreadHandle h = StartThread([&w] { MonitorWorker(w.context); });
    ASSERT_TRUE(w.WaitForDelays(1));
    EXPECT_EQ(w.ticker.Urls(), std::vector<std::string>{row.url});
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 10s));
  }
}

TEST_F(Worker, FirstPollAtOnceThenOneASecond) {
  world.ticker.SetDefault(TickerAnswer("\"6\""));
  StartAndFinishFirstPoll();
  EXPECT_EQ(world.ticker.Urls().size(), 1u) << "the first poll comes before any delay";
  EXPECT_EQ(world.clock.Requested(), std::vector<std::chrono::nanoseconds>{1s});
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
    const char8_t* alert;  // up, down or empty (none)
  } rows[] = {
      {"between", TickerAnswer("\"6\""), "5", "7", "6", u8""},
      {"at the fall-to price", TickerAnswer("\"5\""), "5", "7", "5", u8"下"},
      {"just above the fall-to price", TickerAnswer("\"5.0000002\""), "5", "7", "5.0000002", u8""},
      {"below the fall-to price", TickerAnswer("4.5"), "5", "7", "4.5", u8"下"},
      {"at the rise-to price", TickerAnswer("\"7\""), "5", "7", "7", u8"上"},
      {"just below the rise-to price", TickerAnswer("\"6.9999998\""), "5", "7", "6.9999998", u8""},
      {"above the rise-to price", TickerAnswer("409.2"), "5", "7", "409.2", u8"上"},
      {"both hold: the fall wins", TickerAnswer("\"6\""), "7", "5", "6", u8"下"},
      {"empty rise-to", TickerAnswer("\"6\""), "5", "", "6", u8"上"},
      {"empty fall-to", TickerAnswer("\"6\""), "", "7", "6", u8""},
      {"full-width digits in a threshold", TickerAnswer("\"6\""), "5", FromUtf8(u8"６"), "6",
       u8"上"},
      {"price 0", TickerAnswer("\"0\""), "5", "", "0", u8""},
      {"price 0, negative rise-to", TickerAnswer("0"), "-1", "-1", "0", u8""},
      {"string with a trailing zero", TickerAnswer("\"33.10\""), "5", "40", "33.1", u8""},
      {"number with a zero fraction", TickerAnswer("432.0"), "5", "500", "432", u8""},
      {"no number", TickerAnswer("\"abc\""), "5", "", "null", u8""},
      {"null", TickerAnswer("null"), "5", "", "null", u8""},
      {"no ticker", R"({"date":"1"})", "5", "", "", u8""},
      {"empty answer", "", "5", "", "", u8""},
      {"HTML page", "<html><body>502 Bad Gateway</body></html>", "5", "", "", u8""},
      {"Error with a capital E", R"({"ticker":{"last":"6"},"msg":"Error"})", "5", "7", "6", u8""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MonitorWorld w;
    w.ticker.SetDefault(row.answer);
    w.ui.SetText(controls::编辑框_下跌至, kPropCaption, row.fallTo);
    w.ui.SetText(controls::编辑框_上涨至, kPropCaption, row.riseTo);
    ThreadHandle h = StartThread([&w] { MonitorWorker(w.context); });
    ASSERT_TRUE(w.WaitForDelays(1));
    EXPECT_EQ(w.ui.GetText(controls::主窗口, kPropCaption), FromUtf8(u8"预警窗口 $") + row.shown);
    EXPECT_EQ(w.ui.GetText(controls::标签_实时价格, kPropCaption), "$" + row.shown);
    const std::string alert = FromUtf8(std::u8string_view(row.alert));
    if (alert.empty()) {
      EXPECT_EQ(AlertFlag, 0);
      EXPECT_FALSE(w.sound.Playing());
      EXPECT_TRUE(w.NextSecond()) << "polling goes on";
      EXPECT_EQ(w.ticker.Urls().size(), 2u);
    } else {
      EXPECT_EQ(AlertFlag, 1);
      EXPECT_TRUE(w.sound.Playing());
      const bool up = alert == FromUtf8(u8"上");
      EXPECT_EQ(w.ui.GetInt(up ? controls::标签_上涨至 : controls::标签_下跌至, kPropBackColor),
                up ? kRed : kGreen);
      EXPECT_EQ(w.ui.GetInt(up ? controls::标签_下跌至 : controls::标签_上涨至, kPropBackColor),
                kDefaultColor);
      EXPECT_TRUE(w.NextSecond());
      EXPECT_EQ(w.ticker.Urls().size(), 1u) << "an alert polls no more";
    }
    EXPECT_TRUE(w.ui.Boxes().empty());
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 10s));
  }
}

TEST_F(Worker, AnAlertAlreadyOnRaisesNoOtherAndPollingGoesOn) {
  world.ticker.SetDefault(TickerAnswer("\"9\""));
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

TEST_F(Worker, ThresholdsAndPairEditedBetweenPollsCountAtTheNextPoll) {
  world.ticker.SetDefault(TickerAnswer("\"6\""));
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

TEST_F(Worker, PricesComeAndGoWithTheAnswers) {
  world.ticker.Queue(TickerAnswer("\"6.1\""));
  world.ticker.Queue("");
  world.ticker.Queue(TickerAnswer("6.25"));
  StartAndFinishFirstPoll();
  EXPECT_EQ(Caption(controls::标签_实时价格), "$6.1");
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::标签_实时价格), "$") << "no answer: no price";
  EXPECT_EQ(Caption(controls::主窗口), FromUtf8(u8"预警窗口 $"));
  ASSERT_TRUE(world.NextSecond());
  EXPECT_EQ(Caption(controls::标签_实时价格), "$6.25");
}

// An answer with "error" anywhere rejects the pair: the box, then the
// status text, then the start/stop handler, after which the worker leaves.
TEST_F(Worker, AnErrorAnswerShowsTheBoxAndRunsTheStopHandler) {
  world.ticker.SetDefault(R"({"error_code":1007,"result":false})");
  std::vector<std::string> seen;
  world.ui.OnMessageBox([&](const text::Text& message, int flags, const text::Text& title) {
    seen.push_back(message);
    EXPECT_EQ(flags, kMbOk);
    EXPECT_EQ(title, "");
    EXPECT_EQ(Status(), "") << "the status text comes after the box";
    return 1;
  });
  std::atomic<int> handled{0};
  world.context.startStop = [&] {
    EXPECT_EQ(Status(), FromUtf8(u8"货币对填写错误！"));
    ++handled;
  };
  worker = StartThread([this] { MonitorWorker(world.context); });
  EXPECT_TRUE(JoinThread(worker, 10s)) << "the worker leaves after the handler";
  EXPECT_EQ(seen, std::vector<std::string>{FromUtf8(u8"货币对填写错误！")});
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(world.ticker.Urls().size(), 1u);
  EXPECT_EQ(Caption(controls::标签_实时价格), "null") << "no price was shown";
  EXPECT_TRUE(world.clock.Requested().empty());
}

}  // namespace
