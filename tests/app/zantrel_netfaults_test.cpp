// The real program against a fake exchange that misbehaves: no answer at
// all, nothing listening, a reset mid-answer, certificates it must refuse,
// answers without end or with a huge header, a web page, and prices at the
// edges of what a number can be. Under Xvfb + openbox, inside a private
// network and mount namespace where www.okex.com is a loopback server, as in
// zantrel_e2e_test.
//
// What each case must show follows the program's rules: a request that fails
// in any way gives the empty answer, which shows an empty price and never
// alerts; polling goes on a second after each answer, whatever it was.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/Proc.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/XSession.h"
#include "tests/support/Xcb.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Certificate = FakeExchange::Certificate;

// Generous: builds run beside this test, and the program may be sanitized.
constexpr auto kLong = 30s;
// What the program waits for an answer that does not come (the Internet
// layer's receive time-out), and a second between polls.
constexpr auto kReceiveTimeout = 30s;
constexpr auto kPollPeriod = 1s;

// How far the lowest and the highest memory of a poll may rise, from the
// first two polls to the last three of twelve (under AddressSanitizer from
// the first six to the last three of sixteen), with a header of 200 KB in
// each answer. Ten runs beside a sanitized build moved them by at most 12 and
// 432 KiB (normal build) and 328 and 172 KiB (ASan). What a poll kept would
// count eight times by then: a kept header, 1.6 MB.
constexpr long kHeaderSlackKb = 768;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A TCP counter of this network namespace (/proc/net/snmp), such as
// "ActiveOpens": connections this namespace's programs began, refused ones
// included. Only the program connects anywhere in the sandbox.
long TcpCounter(const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::getline(in, values);
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value) {
      if (key == name) return std::atol(value.c_str());
    }
  }
  return -1;
}

// The window straight from the X server: a click through XTEST that returns
// once the server has taken it, and the ink of a client rectangle read with
// GetImage. Both are a round trip, so they can be repeated every millisecond.
class XProbe {
 public:
  XProbe() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XProbe() { xcb_disconnect(c_); }
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  void Click(unsigned long window, const Rect& r) {
    FakeClick(c_, static_cast<xcb_window_t>(window), r.x + r.width / 2, r.y + r.height / 2);
  }

  // Where the window's client area is on the screen.
  std::pair<int, int> Position(unsigned long window) {
    auto* t = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, static_cast<xcb_window_t>(window), Root(), 0, 0),
        nullptr);
    std::pair<int, int> at{-1, -1};
    if (t) at = {t->dst_x, t->dst_y};
    std::free(t);
    return at;
  }

  // Which pixels are dark; empty when the window cannot be read.
  std::vector<bool> Ink(unsigned long window, const Rect& r) {
    auto* image = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window),
                      static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                      ~0u),
        nullptr);
    std::vector<bool> ink;
    const std::size_t pixels = static_cast<std::size_t>(r.width) * r.height;
    // Depth 24 comes as 32 bits a pixel, blue first.
    if (image && image->depth == 24 &&
        static_cast<std::size_t>(xcb_get_image_data_length(image)) == pixels * 4) {
      const std::uint8_t* p = xcb_get_image_data(image);
      ink.reserve(pixels);
      for (std::size_t i = 0; i < pixels; ++i, p += 4)
        ink.push_back(p[0] < 100 && p[1] < 100 && p[2] < 100);
    }
    std::free(image);
    return ink;
  }

 private:
  xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  xcb_connection_t* c_;
};

// A counter read between two clock readings. However long the test thread
// waits to run between them, what the counter counted up to then happened
// before `after`, and what it did not yet count happened after `before`.
struct Reading {
  Clock::time_point before, after;
  long count = 0;
};

// Reads `counter` every two milliseconds until it has gone up by `by`, or
// `timeout` passed.
template <class Fn>
std::vector<Reading> ReadUntil(Fn counter, long by, std::chrono::milliseconds timeout) {
  std::vector<Reading> readings;
  auto read = [&] {
    Reading r;
    r.before = Clock::now();
    r.count = counter();
    r.after = Clock::now();
    readings.push_back(r);
  };
  read();
  const auto until = readings.front().after + timeout;
  while (readings.back().count < readings.front().count + by && Clock::now() < until) {
    std::this_thread::sleep_for(2ms);
    read();
  }
  return readings;
}

// The events counted came a poll period apart (a tenth less allowed), and
// the next came within a few seconds. Each bound is checked against what the
// readings prove, so that a stalled test thread cannot fail it: events
// counted between two readings lie between the earlier one's `before` and
// the later one's `after`, and two events in different readings are at least
// the time between the readings apart.
void ExpectPollPeriodApart(const std::vector<Reading>& readings, const std::string& what) {
  std::vector<std::size_t> rises;  // readings that counted more than the one before
  for (std::size_t i = 1; i < readings.size(); ++i) {
    if (readings[i].count > readings[i - 1].count) rises.push_back(i);
  }
  for (std::size_t a = 0; a < rises.size(); ++a) {
    const Reading& from = readings[rises[a] - 1];
    for (std::size_t b = a; b < rises.size(); ++b) {
      const Reading& to = readings[rises[b]];
      const long events = to.count - from.count;
      if (events < 2) continue;
      EXPECT_GE(to.after - from.before, (events - 1) * (kPollPeriod - 100ms))
          << events << " attempts within " << Ms(to.after - from.before) << " ms";
    }
    if (a + 1 < rises.size()) {
      // At least the time from the reading that counted one to the last
      // reading that had not counted the next.
      const auto least = readings[rises[a + 1] - 1].before - readings[rises[a]].after;
      const auto most = readings[rises[a + 1]].after - readings[rises[a] - 1].before;
      std::cout << what << ": attempt to attempt " << Ms(least) << " to " << Ms(most) << " ms\n";
      EXPECT_LT(least, kPollPeriod + 4s) << "polling slowed down";
    }
  }
}

int Count(const std::vector<bool>& ink) {
  return static_cast<int>(std::count(ink.begin(), ink.end(), true));
}

class ZantrelNetFaults : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    probe_ = std::make_unique<XProbe>();
    ASSERT_TRUE(probe_->ok()) << "no connection to the X server";
    ASSERT_NO_FATAL_FAILURE(Launch());
  }

  // A fresh program past its welcome box, and how its idle window looks.
  void Launch() {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // Drawn, and in place: the same for a while, since the program moves its
    // window once the window manager has told it the frame's size, and a
    // click on the way would miss. Then the idle button and status.
    std::vector<bool> button, status;
    std::pair<int, int> at;
    int same = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          auto b = probe_->Ink(app_->Window(), layout::kButton);
          auto s = probe_->Ink(app_->Window(), status_);
          auto p = probe_->Position(app_->Window());
          same = b == button && s == status && p == at ? same + 1 : 0;
          button = b;
          status = s;
          at = p;
          return same >= 5 && Count(b) > 10 && Count(s) > 10;
        },
        kLong))
        << "the window was not drawn";
    idleButton_ = button;
    idleStatus_ = status;
  }

  // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB
  // before it is reused, so resident memory grows poll by poll for that
  // alone: a program for watching memory frees at once.
  void LaunchForMemory() {
    if (!kAddressSanitizer) return;
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0").c_str(), 1);
    Launch();  // the program takes the environment as it is now
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  }

  void TearDown() override {
    ProgramTest::TearDown();
    probe_.reset();
  }

  bool Idle() {
    return probe_->Ink(app_->Window(), layout::kButton) == idleButton_ &&
           probe_->Ink(app_->Window(), status_) == idleStatus_;
  }

  bool WaitForCaption(const std::string& caption, std::chrono::milliseconds timeout = kLong) {
    return WaitUntil([&] { return app_->Caption() == caption; }, timeout);
  }

  // Start, and the first request on its way.
  void Start() {
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    ASSERT_TRUE(fake_->WaitForRequests(before + 1, kLong)) << "no request after Start";
  }

  void Stop() {
    app_->Click(layout::kButton);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, kLong)) << "the window did not return to idle";
  }

  // Sets the answer and waits until the program has shown it and polled
  // once more: a poll that alerted would not poll again.
  void ShowWithoutAlert(const TickerAnswer& answer, const std::string& price) {
    fake_->SetDefault(answer);
    // Requests from here on get the new answer; the one after the first of
    // them was sent once that first one's answer had been read and checked.
    const std::size_t first = fake_->RequestCount();
    ASSERT_TRUE(fake_->WaitForRequests(first + 2, kLong)) << "polling stopped";
    ASSERT_TRUE(WaitForCaption(CaptionFor(price))) << "caption: " << app_->Caption();
    EXPECT_FALSE(app_->Above()) << "an alert";
  }

  std::unique_ptr<XProbe> probe_;
  std::vector<bool> idleButton_, idleStatus_;
};

TEST_F(ZantrelNetFaults, StalledAnswerEndsAtTheReceiveTimeOutAndStopDoesNotWaitForIt) {
  // Stop while the request waits: the window is idle at once, and the
  // abandoned request is not followed by another.
  fake_->SetDefault(TickerAnswer::Stall());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return fake_->StalledNow() == 1; }, kLong));
  ASSERT_FALSE(Idle());
  probe_->Click(app_->Window(), layout::kButton);
  const auto clicked = Clock::now();
  while (!Idle() && Clock::now() - clicked < kLong) std::this_thread::sleep_for(1ms);
  const auto took = Clock::now() - clicked;
  std::cout << "Stop during a stalled request: idle window " << Ms(took) << " ms after the click\n";
  EXPECT_LT(took, 1s) << "Stop waited for the request";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(fake_->RequestsAfter(clicked), 0u) << "requests after Stop";
  fake_->ReleaseStalled();

  // Left alone, the request ends at the receive time-out with the empty
  // answer, and the next poll follows a second later.
  fake_->SetDefault(TickerAnswer::PriceText("6.5"));
  fake_->Queue(TickerAnswer::Stall());
  const std::size_t stalled = fake_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return fake_->StalledNow() == 1; }, kLong));
  fake_->SetDefault(TickerAnswer::PriceText("6.25"));
  ASSERT_TRUE(WaitForCaption(CaptionFor(""), kReceiveTimeout + kLong))
      << "no empty answer after the time-out; caption: " << app_->Caption();
  ASSERT_TRUE(fake_->WaitForRequests(stalled + 2, kLong)) << "no poll after the time-out";
  const auto gap = fake_->Request(stalled + 1).arrived - fake_->Request(stalled).arrived;
  std::cout << "stalled request to the next one: " << Ms(gap) << " ms\n";
  EXPECT_GE(gap, kReceiveTimeout - 500ms);
  EXPECT_LT(gap, kReceiveTimeout + kPollPeriod + 15s);
  EXPECT_TRUE(WaitForCaption(CaptionFor("6.25"))) << "caption: " << app_->Caption();
  EXPECT_FALSE(app_->Above());
  EXPECT_EQ(app_->LogBytes(), "");
}

TEST_F(ZantrelNetFaults, FailedRequestsShowNoPriceAndPollingGoesOn) {
  enum class Fault { kRefused, kReset, kOtherHost, kExpired, kWebPage };
  struct Row {
    const char* name;
    Fault fault;
    bool reachesTheFake;  // whether the fake sees the requests
    bool keptAlive;       // whether the attempts share a connection
  } rows[] = {
      {"connection refused", Fault::kRefused, false, false},
      {"reset mid-answer", Fault::kReset, true, false},
      {"certificate for another host", Fault::kOtherHost, false, false},
      {"expired certificate", Fault::kExpired, false, false},
      {"web page", Fault::kWebPage, true, true},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption(CaptionFor("6.5")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    switch (row.fault) {
      case Fault::kRefused:
        fake_->Close();
        break;
      case Fault::kReset:
        fake_->SetDefault(TickerAnswer::Reset());
        break;
      case Fault::kOtherHost:
        fake_->Reopen(Certificate::kOtherHost);
        break;
      case Fault::kExpired:
        fake_->Reopen(Certificate::kExpired);
        break;
      case Fault::kWebPage:
        fake_->SetDefault(TickerAnswer::Html());
        break;
    }
    ASSERT_TRUE(WaitForCaption(CaptionFor(""))) << "caption: " << app_->Caption();

    // Three attempts in a row, a second apart: each failed at once. Where
    // each attempt makes a connection, the kernel counts them the moment
    // they are made; otherwise the fake's times of each request and answer
    // tell.
    const std::size_t reached = fake_->RequestCount();
    if (row.keptAlive) {
      ASSERT_TRUE(fake_->WaitForRequests(reached + 4, kLong)) << "polling stopped";
      for (std::size_t i = reached + 1; i < reached + 4; ++i) {
        // The answer began to be written before the next request was read
        // whole: a stall of the test or the fake only makes this longer.
        const auto gap = fake_->Request(i).arrived - fake_->Request(i - 1).answered;
        std::cout << row.name << ": answer to the next request " << Ms(gap) << " ms\n";
        EXPECT_GT(gap, kPollPeriod - 100ms);
      }
    } else {
      const std::vector<Reading> readings =
          ReadUntil([] { return TcpCounter("ActiveOpens"); }, 3, kLong);
      ASSERT_GE(readings.front().count, 0);
      ASSERT_GE(readings.back().count - readings.front().count, 3) << "polling stopped";
      ExpectPollPeriodApart(readings, row.name);
    }
    if (!row.reachesTheFake) {
      EXPECT_EQ(fake_->RequestCount(), reached) << "a request got through";
    }
    EXPECT_EQ(app_->Caption(), CaptionFor(""));
    EXPECT_FALSE(app_->Above());

    // Once the exchange answers again, so does the program.
    if (row.fault != Fault::kReset && row.fault != Fault::kWebPage) fake_->Reopen();
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    ASSERT_TRUE(WaitForCaption(CaptionFor("6.5"))) << "caption: " << app_->Caption();
  }
  EXPECT_EQ(app_->LogBytes(), "");
}

TEST_F(ZantrelNetFaults, OversizedAnswersAreCutOffAndMemoryStaysFlat) {
  const std::string body = R"({"ticker":{"last":"6.25"}})";
  const std::string tail = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string manyLines;
  for (int i = 0; manyLines.size() < 200 * 1024; ++i)
    manyLines += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
  struct Row {
    const char* name;
    TickerAnswer answer;
    std::string shown;
    int polls;         // watched for the memory
    long slackKb;      // how far the lowest memory may rise after the first two polls
    long peakSlackKb;  // how far the highest may
    std::chrono::milliseconds pollTimeout;
  } rows[] = {
      // Each poll takes in a whole body up to the Internet layer's limit, so
      // the heap swings by several times that; a body kept per poll would
      // still show as growth of the lowest memory beyond half of it. The
      // highest depends on how many of a poll's copies of the body the
      // sampling catches alive at once, so it may move by one of them. Such
      // a poll takes seconds, and under the sanitizers half a minute.
      {"endless body", TickerAnswer::Endless(), "", 3, 32 << 10, 64 << 10, 120s},
      // A header is taken in and let go within the poll; what stays of one
      // poll shows in every later one.
      {"one header line of 200 KB",
       TickerAnswer::Raw("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(200 * 1024, 'f') + "\r\n" +
                         tail),
       "", 12, kHeaderSlackKb, kHeaderSlackKb, kLong},
      {"200 KB of header lines", TickerAnswer::Raw("HTTP/1.1 200 OK\r\n" + manyLines + tail),
       "6.25", 12, kHeaderSlackKb, kHeaderSlackKb, kLong},
  };
  ASSERT_NO_FATAL_FAILURE(LaunchForMemory());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCaption(CaptionFor("6.5")));
  const pid_t pid = app_->Pid();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every request from the next one on gets the answer; each poll from
    // one such request to the next is watched, and that polling goes on
    // shows that none alerted.
    fake_->SetDefault(row.answer);
    ASSERT_TRUE(fake_->WaitForRequests(fake_->RequestCount() + 1, row.pollTimeout))
        << "polling stopped";
    // The polls that settle the heap: two, and under AddressSanitizer six
    // where a dozen are watched. Under AddressSanitizer with Debian 13's
    // libraries the resident memory climbs with these answers by some 40 KiB
    // a poll even after a dozen polls, where the normal build stays flat to
    // the KiB over forty: that memory is the sanitizer's own. A header kept
    // per poll would still count ten times.
    const int settle = kAddressSanitizer && row.polls >= 12 ? 6 : 2;
    const int polls = row.polls + settle - 2;
    // The lowest and the highest resident memory of each poll.
    std::vector<long> low, high;
    for (int i = 0; i < polls; ++i) {
      const std::size_t n = fake_->RequestCount();
      long lo = testing_support::StatusField(pid, "VmRSS:"), hi = lo;
      const auto until = Clock::now() + row.pollTimeout;
      while (fake_->RequestCount() == n && Clock::now() < until) {
        const long rss = testing_support::StatusField(pid, "VmRSS:");
        lo = std::min(lo, rss);
        hi = std::max(hi, rss);
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_GT(fake_->RequestCount(), n) << "polling stopped";
      low.push_back(lo);
      high.push_back(hi);
    }
    std::cout << row.name << ": RSS per poll, lowest / highest (KiB):";
    for (std::size_t i = 0; i < low.size(); ++i) std::cout << " " << low[i] << "/" << high[i];
    const std::size_t n = fake_->RequestCount();
    std::cout << "; the last poll took "
              << Ms(fake_->Request(n - 1).arrived - fake_->Request(n - 2).arrived) << " ms\n";
    // After the settling polls the heap stays where it is. Memory kept by
    // each poll lifts every later poll, so the last three are compared (the
    // last one where fewer were watched): one poll's noise does not lift
    // them all.
    const auto first = static_cast<std::ptrdiff_t>(settle);
    auto settled = [&](const std::vector<long>& v) {
      return *std::max_element(v.begin(), v.begin() + first);
    };
    auto last = [&](const std::vector<long>& v) {
      const std::size_t from = std::max<std::size_t>(static_cast<std::size_t>(settle),
                                                     v.size() - std::min<std::size_t>(3, v.size()));
      return *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
    };
    const long growth = last(low) - settled(low), peakGrowth = last(high) - settled(high);
    std::cout << row.name << ": from the first " << settle << " polls to the last ones, lowest "
              << growth << " KiB, highest " << peakGrowth << " KiB\n";
    EXPECT_LE(growth, row.slackKb) << "memory grows from poll to poll";
    EXPECT_LE(peakGrowth, row.peakSlackKb) << "peaks grow from poll to poll";
    EXPECT_EQ(app_->Caption(), CaptionFor(row.shown));
    EXPECT_FALSE(app_->Above());
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    ASSERT_TRUE(WaitForCaption(CaptionFor("6.5"), 2 * row.pollTimeout))
        << "caption: " << app_->Caption();
  }
  EXPECT_FALSE(app_->Above());
  EXPECT_EQ(app_->LogBytes(), "");
}

TEST_F(ZantrelNetFaults, ExtremePricesShowAsTheScriptEngineWritesThem) {
  const std::string digits = "1" + std::string(9999, '0');
  enum class Alert { kNone, kRise, kFall };
  struct Row {
    const char* name;
    TickerAnswer answer;
    std::string shown;  // after the "$"
    std::string riseTo, fallTo;
    Alert alert;
  } rows[] = {
      // Thresholds out of any price's reach: only what is shown counts.
      {"1e308", TickerAnswer::PriceNumber("1e308"), "1e+308", "1e309", "-1e309", Alert::kNone},
      {"-5", TickerAnswer::PriceText("-5"), "-5", "1e309", "-1e309", Alert::kNone},
      {"NaN", TickerAnswer::PriceText("NaN"), "null", "1e309", "-1e309", Alert::kNone},
      {"0x10", TickerAnswer::PriceText("0x10"), "16", "1e309", "-1e309", Alert::kNone},
      {"10,000 digits", TickerAnswer::PriceText(digits), "null", "1e309", "-1e309", Alert::kNone},
      // Thresholds the prices cross.
      {"-5 under fall-to 1", TickerAnswer::PriceText("-5"), "-5", "7", "1", Alert::kFall},
      {"1e308 over rise-to 7", TickerAnswer::PriceNumber("1e308"), "1e+308", "7", "1",
       Alert::kRise},
      // No price reads as 0, which never alerts.
      {"10,000 digits as a number", TickerAnswer::PriceNumber(digits), "null", "7", "1",
       Alert::kNone},
  };
  bool running = false;
  std::string riseTo, fallTo;
  std::size_t logLines = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!running || row.riseTo != riseTo || row.fallTo != fallTo) {
      if (running) {
        ASSERT_NO_FATAL_FAILURE(Stop());
      }
      fake_->SetDefault(TickerAnswer::PriceText("6.5"));
      app_->SetEditText(layout::kRiseEdit, row.riseTo);
      app_->SetEditText(layout::kFallEdit, row.fallTo);
      riseTo = row.riseTo;
      fallTo = row.fallTo;
      ASSERT_NO_FATAL_FAILURE(Start());
      ASSERT_TRUE(WaitForCaption(CaptionFor("6.5")));
      running = true;
    }
    if (row.alert == Alert::kNone) {
      ASSERT_NO_FATAL_FAILURE(ShowWithoutAlert(row.answer, row.shown));
      continue;
    }
    fake_->SetDefault(row.answer);
    ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << "no alert";
    EXPECT_EQ(app_->Caption(), CaptionFor(row.shown));
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string log = app_->LogBytes();
          return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) == logLines + 1;
        },
        2 * kLong))
        << "no line in Warning.txt; it holds \"" << app_->LogBytes() << "\"";
    ++logLines;
    const std::string log = app_->LogBytes();
    const std::string first = log.substr(0, log.find("\r\n"));
    EXPECT_NE(first.find("$" + row.shown + "----"), std::string::npos) << "the logged price";
    // The threshold label that flashes tells the direction.
    const Rect label = row.alert == Alert::kRise ? layout::kRiseLabel : layout::kFallLabel;
    const Rgb colour = row.alert == Alert::kRise ? kRed : kGreen;
    EXPECT_TRUE(WaitUntil([&] { return app_->Grab(label).Share(colour) > 0.5; }, kLong))
        << "the wrong label flashes";
    ASSERT_NO_FATAL_FAILURE(Stop());
    running = false;
  }
}

}  // namespace
