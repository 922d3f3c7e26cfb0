// The real program where the old ticker service is gone: under Xvfb +
// openbox, inside a private network and mount namespace whose hosts file
// each test chooses. The fake exchange serves both the old paths (as
// www.okex.com) and the current API (as www.okx.com); a host left out of the
// hosts file does not resolve, since nothing leaves the namespace.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/ContractSchedule.h"
#include "tests/support/FakeExchange.h"
#include "tests/support/LiveProgramTest.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Ink = LiveProgramTest::Ink;
constexpr auto kLong = LiveProgramTest::kLong;

const std::string kOld = FakeExchange::kHost;
const std::string kLive = FakeExchange::kLiveHost;

std::string NotFoundPage() {
  const std::string body = "<html><body><h1>404 Not Found</h1></body></html>";
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ZantrelLive : public LiveProgramTest {};

TEST_F(ZantrelLive, TheCurrentApiGivesPricesAndTheAlertWhenTheOldHostDoesNotResolve) {
  ASSERT_NO_FATAL_FAILURE(Launch({kLive}));
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption();

  // The default market is the quarter: the list once, then the ticker of
  // the contract the list gives for the quarter at every poll.
  ASSERT_TRUE(fake_->WaitForRequests(4, kLong)) << "polling does not go on";
  const std::vector<std::string> lines = RequestLines();
  const std::string quarter = fake_->ContractId("EOS-USD", contracts::kQuarter);
  EXPECT_EQ(fake_->LiveRequestCount(), lines.size()) << "a request reached the old paths";
  EXPECT_EQ(lines[0],
            "GET /api/v5/public/instruments?instType=FUTURES&instFamily=EOS-USD HTTP/1.1");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "GET /api/v5/market/ticker?instId=" + quarter + " HTTP/1.1") << i;
  }

  // At the rise-to price the alert goes off as for the old service's prices.
  fake_->SetLiveDefault(TickerAnswer::PriceText("7"));
  ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << app_->WmState();
  EXPECT_EQ(app_->Caption(), CaptionFor("7"));
  ASSERT_TRUE(WaitUntil([&] { return !LogLines(app_->LogBytes()).empty(); }, kLong))
      << "no line in Warning.txt";
  const std::string line = text::ToUtf8(LogLines(app_->LogBytes())[0]);
  EXPECT_TRUE(line.starts_with(Utf8(u8"货币对：eos_usd----类型：quarter----当前价格：$7----")))
      << line;
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_FALSE(app_->Above());
}

TEST_F(ZantrelLive, AnUnknownPairGivesTheBoxThenIdle) {
  ASSERT_NO_FATAL_FAILURE(Launch({kLive}));
  app_->PickTypeItem(0);  // spot
  app_->SetEditText(layout::kPairEdit, "nosuch_usdt");
  fake_->SetLiveDefault(TickerAnswer::Error());
  app_->Click(layout::kButton);
  unsigned long box = 0;
  ASSERT_TRUE(WaitUntil([&] { return (box = WindowNamed(kErrorBoxName)) != 0; }, kLong))
      << "no message box for an unknown instrument";
  EXPECT_EQ(RequestLines(),
            std::vector<std::string>{"GET /api/v5/market/ticker?instId=NOSUCH-USDT HTTP/1.1"});
  PressKeys(box, "Return");
  ASSERT_TRUE(WaitUntil([&] { return WindowNamed(kErrorBoxName) == 0; }, kLong));
  Ink now;
  EXPECT_TRUE(WaitForStatus([&](const Ink& ink) { return ink == idle_; }, &now))
      << "not idle after the box";
}

TEST_F(ZantrelLive, TheStatusSaysWhyThereIsNoPriceUntilOneComes) {
  // Nothing resolves: the first poll fails, and the status says so.
  ASSERT_NO_FATAL_FAILURE(Launch({}));
  app_->Click(layout::kButton);
  // The worker writes the status before the caption of the same poll.
  ASSERT_TRUE(WaitForCaption("")) << "caption: " << app_->Caption();
  Ink unresolved;
  ASSERT_TRUE(WaitForStatus([&](const Ink& ink) { return ink != idle_; }, &unresolved));
  EXPECT_EQ(fake_->RequestCount(), 0u);

  // The current API is reached but refuses for a while: no box, and the
  // status says something else.
  fake_->SetLiveDefault(TickerAnswer::Refusal(429, "50011", "Too Many Requests"));
  std::string error;
  ASSERT_TRUE(RouteToLoopback(std::vector<std::string>{kLive}, fake_->CaPem(), &error)) << error;
  ASSERT_TRUE(fake_->WaitForRequests(3, kLong)) << "polling does not go on";
  Ink refused;
  ASSERT_TRUE(
      WaitForStatus([&](const Ink& ink) { return ink != unresolved && ink != idle_; }, &refused))
      << "the status does not change with the cause";
  EXPECT_EQ(WindowNamed(kErrorBoxName), 0u) << "a refusal is not the pair's fault";
  EXPECT_EQ(app_->Caption(), CaptionFor(""));

  // The first price puts the running text back.
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_TRUE(WaitForCaption("6.5")) << "caption: " << app_->Caption();
  Ink watching;
  ASSERT_TRUE(WaitForStatus(
      [&](const Ink& ink) { return ink != refused && ink != unresolved && ink != idle_; },
      &watching))
      << "the status keeps the cause after a price";
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(ZantrelLive, TheOldServiceAnsweringIsAllThatIsAsked) {
  ASSERT_NO_FATAL_FAILURE(Launch({kOld, kLive}));
  fake_->SetDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.5"));
  ASSERT_TRUE(fake_->WaitForRequests(3, kLong)) << "polling does not go on";
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(fake_->LiveRequestCount(), 0u);
}

TEST_F(ZantrelLive, AnOldPathAnswering404HandsOverToTheCurrentApi) {
  ASSERT_NO_FATAL_FAILURE(Launch({kOld, kLive}));
  fake_->SetDefault(TickerAnswer::Raw(NotFoundPage()));
  fake_->SetLiveDefault(TickerAnswer::PriceText("6.4"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption("6.4")) << "caption: " << app_->Caption();
  ASSERT_TRUE(fake_->WaitForRequests(5, kLong)) << "polling does not go on";
  const std::vector<std::string> lines = RequestLines();
  EXPECT_EQ(lines[0], "GET /api/v1/future_ticker.do?contract_type=quarter&symbol=eos_usd HTTP/1.1");
  EXPECT_EQ(fake_->LiveRequestCount(), lines.size() - 1) << "the old path is asked only once";
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
