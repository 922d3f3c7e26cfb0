// The real program against a fake exchange: under Xvfb + openbox, inside a
// private network and mount namespace where www.okex.com is a loopback
// server with a test certificate. Start, the prices it shows, the requests
// it sends, the alert (window on top, sound, log line, flashing), Stop, an
// answer the exchange gives to an unknown pair, and closing the window in
// each phase.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/FakeExchange.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;
using text::FromUtf8;

// Generous: builds run beside this test, and the program may be sanitized.
constexpr auto kLong = 30s;
const std::string kAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Another client's window, to take the activation away from the program.
class OtherWindow {
 public:
  // Forks. The child sends its stderr to /dev/null and replaces itself with xmessage, titled
  // kName. The parent keeps the child's pid, which is -1 if the fork failed.
  OtherWindow() {
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);  // its font warnings
      execlp("xmessage", "xmessage", "-title", kName, "another window",
             static_cast<char*>(nullptr));
      // Reached only if execlp failed. _exit ends the forked copy of the test binary without
      // running its destructors or atexit handlers, so the child never runs the test framework's
      // teardown.
      _exit(127);
    }
  }
  // Only the parent of a successful fork has pid_ > 0. SIGTERM ends xmessage, and waitpid reaps it
  // so that no zombie stays behind for the next test.
  ~OtherWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for a window titled kName, taking its id in the lambda, then activates it with --sync.
  // Returns false only when the window never appeared; the result of the xdotool call is not
  // checked.
  bool Activate() {
    unsigned long id = 0;
    if (!WaitUntil([&] { return (id = WindowNamed(kName)) != 0; }, kLong)) return false;
    testing_x::Shell("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
    return true;
  }

 private:
  // The same title is handed to xmessage and searched for by WindowNamed, which ties the child
  // process to the window Activate finds.
  static constexpr const char* kName = "zantrel-e2e-other";
  pid_t pid_ = -1;
};

// Every test starts with a freshly launched, idle program, and the fake exchange answers every
// ticker request with the price 6.5 until a test sets another default.
class ZantrelE2e : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // If the base setup skipped the test or failed, fake_ and app_ cannot be relied on, so nothing
    // more is done.
    if (IsSkipped() || HasFatalFailure()) return;
    // Set before launch, so that the first Start shows 6.5, as StartAndSee("6.5") expects.
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    ASSERT_NO_FATAL_FAILURE(Launch());
  }

  // A fresh program past its welcome box, and how its idle window looks.
  void Launch() {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // Painted, and the same in two shots in a row.
    Looks previous;
    // Each round compares the new shot with the one before. On the first round previous is
    // invalid, so success needs two valid, identical shots in a row with enough ink: more than 150
    // price pixels and more than 10 each for status and button. A half-painted window fails this.
    ASSERT_TRUE(WaitUntil(
        [&] {
          Looks now = Look();
          bool same = now.valid && previous.valid && now.button == previous.button &&
                      now.status == previous.status && now.price == previous.price;
          previous = now;
          return same && Ink(now.price) > 150 && Ink(now.status) > 10 && Ink(now.button) > 10;
        },
        kLong))
        << "the window was not drawn";
    // idle_ is the reference that StartAndSee and StopAndCheckQuiet compare against. Each Launch
    // overwrites it.
    idle_ = previous;
    EXPECT_FALSE(idle_.Coloured());
    EXPECT_FALSE(app_->Above());
    SaveShot("window.png", [&](const Looks& l) { return l.price == idle_.price; });
  }

  // Counts set pixels, for example {true, false, true} gives 2.
  static int Ink(const std::vector<bool>& ink) {
    int n = 0;
    for (bool b : ink) n += b ? 1 : 0;
    return n;
  }

  template <class Fn>
  bool WaitForLooks(Fn wanted, std::chrono::milliseconds timeout = kLong) {
    // Invalid shots never count as a match, even if wanted would accept them.
    return WaitUntil(
        [&] {
          Looks l = Look();
          return l.valid && wanted(l);
        },
        timeout);
  }

  // With ZANTREL_SCREENSHOTS=<dir> (the README's pictures), the window as
  // `name` in that directory, from a screenshot whose looks pass `wanted`.
  template <class Fn>
  void SaveShot(const std::string& name, Fn wanted) {
    const char* dir = std::getenv("ZANTREL_SCREENSHOTS");
    // Without the variable no shot is taken and nothing is waited for.
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name;
    // Retries until a shot taken with path passes wanted and the file at path is readable.
    EXPECT_TRUE(WaitUntil(
        [&] {
          Looks l = Look(path);
          return l.valid && wanted(l) && access(path.c_str(), R_OK) == 0;
        },
        kLong))
        << "no screenshot " << path;
  }

  bool WaitForCaption(const std::string& caption) {
    return WaitUntil([&] { return app_->Caption() == caption; }, kLong);
  }

  // Start: the first request, the price in the caption, the window running.
  void StartAndSee(const std::string& price) {
    // Counted before the click, so the wait is for a request that this Start caused and not an
    // earlier one.
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    ASSERT_TRUE(fake_->WaitForRequests(before + 1, kLong)) << "no request after Start";
    // The caption must match CaptionFor(price) exactly.
    ASSERT_TRUE(WaitForCaption(CaptionFor(price))) << "caption: " << app_->Caption();
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) {
      return l.button != idle_.button && l.status != idle_.status;
    })) << "the button and the status bar do not show Running";
  }

  // Stop: the window back to idle, and from then on no request. A request
  // already on its way when the click landed may still arrive in the first
  // second.
  void StopAndCheckQuiet() {
    app_->Click(layout::kButton);
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) {
      return l.button == idle_.button && l.status == idle_.status && !l.Coloured();
    })) << "the window did not return to idle";
    // The clock starts only once the idle look has been seen.
    const auto idleSeen = Clock::now();
    std::this_thread::sleep_for(3500ms);
    // Requests are counted from one second after idle was seen. That leaves a 2.5 s window in
    // which polling at one request a second would have produced at least two.
    EXPECT_EQ(fake_->RequestsAfter(idleSeen + 1s), 0u) << "requests after Stop";
  }

  Looks idle_;
};

TEST_F(ZantrelE2e, StartPollsTheTickerShowsEachPriceAndStopEndsPolling) {
  ASSERT_NO_FATAL_FAILURE(StartAndSee("6.5"));
  const Looks polling = Look();
  EXPECT_NE(polling.price, idle_.price) << "the price label still shows its start text";

  // The fixture launched a fresh program, so the first recorded request is the one from this
  // Start.
  auto first = fake_->Requests().front();
  EXPECT_EQ(first.requestLine,
            "GET /api/v1/future_ticker.do?contract_type=quarter&symbol=eos_usd HTTP/1.1");
  const std::vector<std::string> headers = {
      "Host: www.okex.com",
      kAgent,
      "Accept: */*",
      "Referer: https://www.okex.com/api/v1/future_ticker.do?contract_type=quarter&symbol=eos_usd",
      "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded",
  };
  EXPECT_EQ(first.headerLines, headers);

  // One request a second, each one second after the previous answer.
  ASSERT_TRUE(fake_->WaitForRequests(4, kLong)) << "polling does not go on";
  auto requests = fake_->Requests();
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].requestLine, first.requestLine);
    EXPECT_EQ(requests[i].headerLines, headers);
    // A default time_point means the previous request was never answered, and the gap below would
    // be meaningless.
    ASSERT_NE(requests[i - 1].answered, Clock::time_point{});
    // For example, an answer at t followed by a request before t + 0.95 s fails.
    EXPECT_GE(requests[i].arrived - requests[i - 1].answered, 950ms) << "request " << i;
  }

  // What each answer shows, in an order where each differs from the one
  // before, so that seeing it proves the answer was read.
  struct Row {
    const char* name;
    TickerAnswer answer;
    std::string shown;  // after the "$"
  } rows[] = {
      {"price as a JSON string", TickerAnswer::PriceText("6.25"), "6.25"},
      {"trailing zeros dropped", TickerAnswer::PriceText("6.10"), "6.1"},
      {"price as a JSON number", TickerAnswer::PriceNumber("6.0"), "6"},
      {"empty answer", TickerAnswer::Body(""), ""},
      {"number with a fraction", TickerAnswer::PriceNumber("5.75"), "5.75"},
      {"web page", TickerAnswer::Html(), ""},
      {"Error with a capital is no error",
       TickerAnswer::Body(R"({"Error":1,"ticker":{"last":"6.4"}})"), "6.4"},
      {"text that is not JSON", TickerAnswer::Body("ticker last 6.5"), ""},
      {"last is not a number", TickerAnswer::PriceText("abc"), "null"},
  };
  // Starts from 6.5, so the first row, 6.25, already differs. The rows go 6.25, 6.1, 6, "", 5.75,
  // "", 6.4, "", null, and no two in a row are equal.
  std::vector<bool> previousInk = polling.price;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->SetDefault(row.answer);
    ASSERT_TRUE(WaitForCaption(CaptionFor(row.shown))) << "caption: " << app_->Caption();
    EXPECT_TRUE(WaitForLooks([&](const Looks& l) { return l.price != previousInk; }))
        << "the price label did not change with the caption";
    // Re-read after the change, so that the next row is compared with what is shown now.
    previousInk = Look().price;
  }
  // Every price shown lies strictly between the fall-to 5 and rise-to 7 thresholds, so no alert
  // and no log line may appear.
  EXPECT_FALSE(app_->Above());
  EXPECT_EQ(app_->LogBytes(), "");

  fake_->SetDefault(TickerAnswer::PriceText("6.75"));
  ASSERT_TRUE(WaitForCaption(CaptionFor("6.75")));
  ASSERT_NO_FATAL_FAILURE(StopAndCheckQuiet());
  // Stop must not clear the caption. The label must also still differ from its start text.
  EXPECT_EQ(app_->Caption(), CaptionFor("6.75")) << "Stop keeps the last price";
  EXPECT_NE(Look().price, idle_.price);
}

TEST_F(ZantrelE2e, RequestUrlFollowsTheMarketAndThePairAsTyped) {
  struct Row {
    const char* name;
    int item;  // 0 spot, 1 this_week, 2 next_week, 3 quarter
    std::string pair;
    std::string target;  // with %XX escapes decoded
  } rows[] = {
      {"spot", 0, "eos_usd", "/api/v1/ticker.do?symbol=eos_usd"},
      {"this week, capitals", 1, "BTC_Usd",
       "/api/v1/future_ticker.do?contract_type=this_week&symbol=BTC_Usd"},
      {"quarter", 3, "eth_usd", "/api/v1/future_ticker.do?contract_type=quarter&symbol=eth_usd"},
      {"next week, spaces around", 2, " ltc_usd ",
       "/api/v1/future_ticker.do?contract_type=next_week&symbol= ltc_usd "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app_->PickTypeItem(row.item);
    app_->SetEditText(layout::kPairEdit, row.pair);
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) { return l.button != idle_.button; }))
        << "Start did not start";
    // A missing request adds a non-fatal failure, so StopAndCheckQuiet still runs and the
    // remaining rows are tried.
    if (fake_->WaitForRequests(before + 1, kLong)) {
      // Index before is the first request made after this row's Start.
      auto request = fake_->Request(before);
      EXPECT_EQ(request.DecodedTarget(), row.target) << request.requestLine;
      // Only the spot row checks the full header set. Indexes 0 and 3 are Host and Referer, in the
      // order the first test lists them.
      if (row.item == 0) {
        EXPECT_EQ(request.requestLine, "GET /api/v1/ticker.do?symbol=eos_usd HTTP/1.1");
        ASSERT_EQ(request.headerLines.size(), 6u);
        EXPECT_EQ(request.headerLines[0], "Host: www.okex.com");
        EXPECT_EQ(request.headerLines[3],
                  "Referer: https://www.okex.com/api/v1/ticker.do?symbol=eos_usd");
      }
    } else {
      ADD_FAILURE() << "no request for the pair \"" << row.pair << "\"; the caption reads \""
                    << app_->Caption() << "\"";
    }
    // Each row ends idle, so the next row's market and pair edits land on a stopped program.
    ASSERT_NO_FATAL_FAILURE(StopAndCheckQuiet());
  }
}

TEST_F(ZantrelE2e, ThresholdRaisesTheAlertAndStopUndoesIt) {
  ASSERT_NO_FATAL_FAILURE(StartAndSee("6.5"));
  const Looks polling = Look();
  // The audio byte count is expected to be -1 before any alert; later checks require it to be
  // above 0.
  EXPECT_EQ(app_->AudioBytes(), -1) << "sound before any alert";

  // Rise first, then fall: each at its threshold exactly, each with its own
  // colour and label, the newer log line first.
  struct Row {
    const char* name;
    std::string price;
    Rgb colour;
  } rows[] = {{"rise to 7", "7", kRed}, {"fall to 5", "5", kGreen}};
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The red row is the rise to 7; the green row is the fall to 5.
    const bool rise = row.colour == kRed;
    // The first row's Stop left the window idle. The second row resets the price to 6.5 and starts
    // again before falling to 5.
    if (&row != &rows[0]) {
      fake_->SetDefault(TickerAnswer::PriceText("6.5"));
      ASSERT_NO_FATAL_FAILURE(StartAndSee("6.5"));
    }
    // Taken before the threshold price is served. Together with `to`, it bounds the time that may
    // appear at the end of the log line.
    const std::time_t from = std::time(nullptr);
    fake_->SetDefault(TickerAnswer::PriceText(row.price));
    ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong))
        << "not on top; state: " << app_->WmState();
    const auto aboveSeen = Clock::now();
    EXPECT_EQ(app_->Caption(), CaptionFor(row.price));

    // One line, at the top, with the window's texts and the time.
    ASSERT_TRUE(
        WaitUntil([&] { return LogLines(app_->LogBytes()).size() == lines.size() + 1; }, kLong))
        << "no line in Warning.txt";
    const std::time_t to = std::time(nullptr);
    const std::string bytes = app_->LogBytes();
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    auto now = LogLines(bytes);
    // The expected line is built in UTF-8 and converted with FromUtf8. It carries the pair,
    // market, price and both thresholds, 7 and 5, before the time.
    const std::string head = FromUtf8(Utf8(u8"货币对：eos_usd----类型：quarter----当前价格：$") +
                                      row.price + Utf8(u8"----上涨至：7----下跌至：5----"));
    ASSERT_TRUE(now[0].starts_with(head)) << text::ToUtf8(now[0]);
    bool timeFits = false;
    // Tries every second from one before `from` to one after `to`. For example, from=100 and
    // to=102 tries 99 through 103.
    for (std::time_t t = from - 1; t <= to + 1; ++t)
      timeFits = timeFits || now[0] == head + FromUtf8(TimeText(t));
    EXPECT_TRUE(timeFits) << text::ToUtf8(now[0]);
    // The newest line is at the top, and all earlier lines must follow it byte for byte.
    EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end()), lines)
        << "earlier lines must follow unchanged";
    lines = now;

    // The threshold label and the price flash: colour, then default, then
    // colour again; the other label stays plain.
    auto coloured = [&](const Looks& l) {
      const double label = rise ? l.riseRed : l.fallGreen;
      const double price = rise ? l.priceRed : l.priceGreen;
      // More than half the label's pixels and more than 30% of the price's pixels must be in the
      // alert colour.
      return label > 0.5 && price > 0.3;
    };
    auto plainOther = [&](const Looks& l) {
      // The other label may have neither red nor green pixels.
      return rise ? l.fallRed + l.fallGreen == 0 : l.riseRed + l.riseGreen == 0;
    };
    ASSERT_TRUE(WaitForLooks(coloured)) << "the labels do not show the alert colour";
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) { return !l.Coloured(); }))
        << "the labels do not flash";
    // Coloured, then plain, then coloured again, which proves the labels flash rather than hold
    // one colour.
    ASSERT_TRUE(WaitForLooks(coloured)) << "the labels do not flash";
    if (rise) SaveShot("alert.png", coloured);
    const Looks alerting = Look();
    EXPECT_TRUE(plainOther(alerting));
    EXPECT_NE(alerting.status, polling.status) << "the status bar does not show the alert";
    EXPECT_NE(alerting.status, idle_.status);
    EXPECT_EQ(alerting.button, polling.button);

    // Losing the activation, it asks for attention.
    {
      // Scoped so that xmessage is killed when the block ends, before the sound checks.
      OtherWindow other;
      ASSERT_TRUE(other.Activate()) << "no other window (xmessage)";
      EXPECT_TRUE(WaitUntil(
          [&] {
            return app_->WmState().find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
          },
          kLong))
          << app_->WmState();
      EXPECT_TRUE(app_->Above());
    }

    // The sound plays on and on.
    ASSERT_TRUE(WaitUntil([&] { return app_->AudioBytes() > 0; }, kLong)) << "no sound";
    // Once the count has grown above this value, the sound is still playing.
    const long played = app_->AudioBytes();
    EXPECT_TRUE(WaitUntil([&] { return app_->AudioBytes() > played; }, kLong))
        << "the sound does not go on";

    // The alert has taken over: no more polling, no second line.
    std::this_thread::sleep_for(2500ms);
    // The alert came at aboveSeen. After a one-second grace for a request already on its way, 1.5
    // s must pass without a request.
    EXPECT_EQ(fake_->RequestsAfter(aboveSeen + 1s), 0u) << "polling goes on during the alert";
    EXPECT_EQ(LogLines(app_->LogBytes()).size(), lines.size());

    // Stop undoes all of it.
    ASSERT_NO_FATAL_FAILURE(StopAndCheckQuiet());
    EXPECT_FALSE(app_->Above()) << app_->WmState();
    EXPECT_FALSE(Look().Coloured()) << "a label keeps its alert colour after Stop";
    // The sound must have stopped before the count is sampled. A further 1.5 s must then leave the
    // audio closed and the count unchanged.
    ASSERT_TRUE(app_->WaitForSoundToStop(kLong)) << "the sound does not stop";
    const long sound = app_->AudioBytes();
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(app_->AudioOpen()) << "the sound starts again after Stop";
    EXPECT_EQ(app_->AudioBytes(), sound) << "the sound goes on after Stop";
    // Stop must not add to or rewrite the log.
    EXPECT_EQ(app_->LogBytes(), bytes);
    EXPECT_EQ(app_->Caption(), CaptionFor(row.price));
  }
}

TEST_F(ZantrelE2e, ErrorAnswerShowsTheBoxThenIdleAndStartPollsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartAndSee("6.5"));
  const Looks polling = Look();
  fake_->SetDefault(TickerAnswer::Error());
  unsigned long box = 0;
  ASSERT_TRUE(WaitUntil([&] { return (box = WindowNamed(kErrorBoxName)) != 0; }, kLong))
      << "no message box after an error answer";
  const auto boxSeen = Clock::now();
  std::this_thread::sleep_for(3s);
  // The box must block polling for the full three seconds, and it must still be open afterwards.
  EXPECT_EQ(fake_->RequestsAfter(boxSeen), 0u) << "requests while the box is open";
  EXPECT_NE(WindowNamed(kErrorBoxName), 0u) << "the box went away by itself";

  // Return presses the box's OK button.
  PressKeys(box, "Return");
  ASSERT_TRUE(WaitUntil([&] { return WindowNamed(kErrorBoxName) == 0; }, kLong))
      << "OK left the box";
  EXPECT_TRUE(WaitForLooks([&](const Looks& l) {
    return l.button == idle_.button && l.status == idle_.status;
  })) << "not idle after the box";
  std::this_thread::sleep_for(3s);
  // Still measured from boxSeen, so this covers the whole time from the box opening through the
  // return to idle.
  EXPECT_EQ(fake_->RequestsAfter(boxSeen), 0u) << "requests after the error";
  EXPECT_FALSE(app_->Above());

  fake_->SetDefault(TickerAnswer::PriceText("6.2"));
  ASSERT_NO_FATAL_FAILURE(StartAndSee("6.2"));
  // A Start after the error shows the same running status as the first Start.
  EXPECT_EQ(Look().status, polling.status);
  // Waits for one request beyond those made so far, which proves that polling goes on.
  EXPECT_TRUE(fake_->WaitForRequests(fake_->RequestCount() + 1, kLong)) << "no polling";
}

TEST_F(ZantrelE2e, ClosingTheWindowEndsTheProgramInEachPhase) {
  enum class Phase { kPolling, kMidRequest, kAlert };
  struct Row {
    const char* name;
    Phase phase;
    TickerAnswer answer;
  } rows[] = {
      {"polling", Phase::kPolling, TickerAnswer::PriceText("6.5")},
      {"mid-request", Phase::kMidRequest, TickerAnswer::Stall()},
      {"alert", Phase::kAlert, TickerAnswer::PriceText("7")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (&row != &rows[0]) {
      // The previous row ended the program, so each later row launches a new one.
      ASSERT_NO_FATAL_FAILURE(Launch());
    }
    fake_->SetDefault(row.answer);
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    ASSERT_TRUE(fake_->WaitForRequests(before + 1, kLong));
    if (row.phase == Phase::kMidRequest) {
      // The fake is holding exactly one request unanswered, so the window is closed while a
      // request is in flight.
      ASSERT_TRUE(WaitUntil([&] { return fake_->StalledNow() == 1; }, kLong));
    } else if (row.phase == Phase::kAlert) {
      ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << "no alert";
    } else {
      ASSERT_TRUE(WaitForCaption(CaptionFor("6.5")));
    }
    const auto pressed = Clock::now();
    app_->Keys("Escape");
    const int status = app_->WaitExit(kLong);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    // WaitExit gives -1 if the program is still running after kLong.
    EXPECT_EQ(status, 0) << "-1: still running";
    // The bound also covers the stalled row, where the request never gets an answer.
    EXPECT_LT(took, 10s) << "the program took long to end";
    std::cout << row.name << ": ended " << took.count() << " ms after Esc\n";
    // Releases the held request after the program has exited, so that it does not carry over into
    // the next row.
    fake_->ReleaseStalled();
  }
}

}  // namespace
