// A long run of the real program against the fake exchange, the way a user
// and a flaky exchange would treat it: prices that cross the thresholds
// typed in, the exchange rejecting the pair (the box is closed as a user
// would), hostile answers (web pages, garbage, huge numbers, empty answers,
// dropped connections, stalls shorter than the time-out) and Start/Stop
// clicks at random instants. At the end: the program still runs and closes
// cleanly, its memory, descriptors and threads did not grow, and Warning.txt
// holds exactly one well-formed line per alert, newest first.
//
// ZANTREL_SOAK_SECONDS sets how long it runs (120 by default), ZANTREL_SOAK_SEED
// the random choices (printed, so a failing run can be repeated).

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/FakeExchange.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Proc.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: builds run beside this test, and the program may be sanitized.
constexpr auto kLong = 60s;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// A price in ten-thousandths as the program shows it: shortest form, no
// trailing zeros.
std::string Shown(long tenThousandths) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%ld.%04ld", tenThousandths < 0 ? "-" : "",
                std::labs(tenThousandths) / 10000, std::labs(tenThousandths) % 10000);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// What the process holds, from /proc.
struct Usage {
  double atSeconds = 0;
  long rssKb = -1;
  int fds = -1;
  int threads = -1;
};

Usage UsageOf(pid_t pid, double atSeconds) {
  Usage u;
  u.atSeconds = atSeconds;
  u.rssKb = testing_support::StatusField(pid, "VmRSS:");
  u.threads = static_cast<int>(testing_support::StatusField(pid, "Threads:"));
  u.fds = testing_support::OpenFds(pid);
  return u;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One alert the soak caused, in the order caused. A definite one was seen
// (window on top and the log line) before anything else happened; a raced
// one had Stop clicked at a random instant around the crossing answer, so
// it may not have started.
struct AlertEvent {
  std::string price;  // as shown
  std::string rise, fall;
  std::time_t from = 0, to = 0;
  bool definite = true;
};

class ZantrelSoak : public ProgramTest {
 protected:
  // Where the built program is: ZANTREL_RUN_DIR, or bin/ beside tests/ of the
  // build this test belongs to.
  static std::string RunDir() {
    if (const char* run = std::getenv("ZANTREL_RUN_DIR")) return run;
    return (std::filesystem::path(TestExecutableDir()).parent_path() / "bin").string();
  }

  void Launch() {
    // A sanitizer's report ends the program with a status of its own, and
    // its text lands in the program's output, where the end checks look.
    std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    setenv("TSAN_OPTIONS",
           (tsan + (tsan.empty() ? "" : ":") +
            "halt_on_error=1:exitcode=66:suppressions=" ZANTREL_TSAN_SUPPRESSIONS)
               .c_str(),
           1);
    ASSERT_NO_FATAL_FAILURE(StartProgram({}, 120s, RunDir()));
    Looks previous;
    ASSERT_TRUE(WaitUntil(
        [&] {
          Looks now = Look();
          bool same = now.valid && previous.valid && now.button == previous.button &&
                      now.status == previous.status;
          previous = now;
          return same && Ink(now.status) > 10 && Ink(now.button) > 10;
        },
        kLong))
        << "the window was not drawn";
    idle_ = previous;
  }

  static int Ink(const std::vector<bool>& ink) {
    return static_cast<int>(std::count(ink.begin(), ink.end(), true));
  }

  bool IsIdle(const Looks& l) const {
    return l.valid && l.button == idle_.button && l.status == idle_.status && !l.Coloured();
  }
  bool IsRunning(const Looks& l) const {
    return l.valid && l.button != idle_.button && l.status != idle_.status;
  }

  template <class Fn>
  bool WaitForLooks(Fn wanted, milliseconds timeout = kLong) {
    return WaitUntil(
        [&] {
          Looks l = Look();
          return wanted(l);
        },
        timeout);
  }

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  void Pause(milliseconds from, milliseconds to) {
    std::uniform_int_distribution<long> d(from.count(), to.count());
    std::this_thread::sleep_for(milliseconds(d(rng_)));
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Said after a failed wait: a program that ended explains it.
  std::string Ended() {
    return app_->Running()
               ? std::string()
               : "; the program ended with status " + std::to_string(app_->WaitExit(0ms));
  }

  void Click() {
    app_->Click(layout::kButton);
    running_ = !running_;
    ++clicks_;
  }

  // A price between the thresholds, as the exchange writes it.
  TickerAnswer CalmAnswer() {
    std::uniform_int_distribution<long> d(fall_ + 100, rise_ - 100);
    const std::string price = Shown(d(rng_));
    return Chance(0.5) ? TickerAnswer::PriceText(price) : TickerAnswer::PriceNumber(price);
  }

  // Answers that must neither alert nor reject the pair.
  static constexpr int kHostileKinds = 9;
  TickerAnswer HostileAnswer() { return HostileAnswer(Pick(kHostileKinds)); }
  TickerAnswer HostileAnswer(int kind) {
    switch (kind) {
      case 0:
        return TickerAnswer::Html();
      case 1: {
        // Bytes of every value, none spelling the marker of a rejection.
        std::string junk(std::uniform_int_distribution<int>(1, 4096)(rng_), '\0');
        for (char& c : junk) c = static_cast<char>(Pick(256));
        for (auto at = junk.find("error"); at != std::string::npos; at = junk.find("error"))
          junk[at] = 'E';
        return TickerAnswer::Body(junk);
      }
      case 2:
        return TickerAnswer::Body("");
      case 3:
        return TickerAnswer::Raw("");  // the connection closed without a word
      case 4:
        return TickerAnswer::Raw(
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: "
            "35\r\n\r\n<html><body>Try later</body></html>");
      case 5: {
        // A megabyte of valid JSON around a calm price.
        std::string pad(1 << 20, '0');
        for (std::size_t i = 1; i < pad.size(); i += 2) pad[i] = ',';
        std::uniform_int_distribution<long> d(fall_ + 100, rise_ - 100);
        return TickerAnswer::Body(R"({"pad":[)" + pad + R"(0],"ticker":{"last":")" +
                                  Shown(d(rng_)) + R"("}})");
      }
      case 6:
        // Out of the double range: no number the thresholds could compare.
        return Chance(0.5) ? TickerAnswer::PriceNumber("1e999") : TickerAnswer::PriceText("-1e999");
      case 7:
        return TickerAnswer::PriceText("0");
      default:
        return TickerAnswer::PriceText(std::string(Pick(2) ? "" : "-") + "NaN");
    }
  }

  // Makes the program poll: Start when idle, then a request answered.
  void EnsureRunning() {
    fake_->SetDefault(CalmAnswer());
    if (!running_) {
      const std::size_t before = fake_->RequestCount();
      Click();
      ASSERT_TRUE(fake_->WaitForRequests(before + 1, kLong)) << "no request after Start" << Ended();
    }
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) { return IsRunning(l); }))
        << "the window does not show Running" << Ended();
    const std::size_t now = fake_->RequestCount();
    ASSERT_TRUE(fake_->WaitForRequests(now + 1, kLong)) << "polling does not go on" << Ended();
  }

  void EnsureIdle() {
    if (running_) Click();
    ASSERT_TRUE(WaitForLooks([&](const Looks& l) { return IsIdle(l); }))
        << "the window did not return to idle" << Ended();
    ASSERT_FALSE(app_->Above()) << app_->WmState();
  }

  // Clicks at random instants while the exchange answers calm prices and
  // hostile answers in turn, stalls among them.
  void RandomClicks(milliseconds length) {
    const auto end = Clock::now() + length;
    auto nextClick = Clock::now() + milliseconds(Pick(2000));
    auto nextAnswer = Clock::now();
    while (Clock::now() < end) {
      if (Clock::now() >= nextAnswer) {
        fake_->ReleaseStalled();
        if (Chance(0.15)) {
          fake_->SetDefault(TickerAnswer::Stall());
          ++stalls_;
          // Well below the program's 30 s time-out for a silent server.
          nextAnswer = Clock::now() + milliseconds(1000 + Pick(7000));
        } else {
          fake_->SetDefault(Chance(0.5) ? CalmAnswer() : HostileAnswer());
          ++answers_;
          nextAnswer = Clock::now() + milliseconds(300 + Pick(3000));
        }
      }
      if (Clock::now() >= nextClick) {
        Click();
        // Now and then a quick second click: Start and Stop within a poll.
        nextClick = Clock::now() + milliseconds(Chance(0.2) ? 30 + Pick(300) : 200 + Pick(3000));
      }
      std::this_thread::sleep_for(10ms);
    }
    fake_->SetDefault(CalmAnswer());
    fake_->ReleaseStalled();
    if (running_) {
      ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    } else {
      ASSERT_NO_FATAL_FAILURE(EnsureIdle());
    }
  }

  // A price crossing a threshold: the alert, held a random while, then Stop.
  void Alert() {
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    AlertEvent e = NextCrossing();
    const std::size_t lines = LogLines(app_->LogBytes()).size();
    e.from = std::time(nullptr);
    fake_->SetDefault(Chance(0.5) ? TickerAnswer::PriceText(e.price)
                                  : TickerAnswer::PriceNumber(e.price));
    ASSERT_TRUE(WaitUntil(
        [&] { return app_->Above() && LogLines(app_->LogBytes()).size() == lines + 1; }, kLong))
        << "no alert for " << e.price << " (rise to " << e.rise << ", fall to " << e.fall
        << "); caption " << app_->Caption() << ", state " << app_->WmState() << Ended();
    e.to = std::time(nullptr);
    EXPECT_EQ(app_->Caption(), CaptionFor(e.price));
    events_.push_back(e);
    ++alerts_;
    fake_->SetDefault(CalmAnswer());
    Pause(0ms, 4000ms);  // flashing, sound
    ASSERT_NO_FATAL_FAILURE(EnsureIdle());
  }

  // Stop clicked at a random instant around a crossing answer: before it is
  // read, while the alert starts, or during it. Either way the window ends
  // idle, and a line, if any, is this price's.
  void RacedAlert() {
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    AlertEvent e = NextCrossing();
    e.definite = false;
    e.from = std::time(nullptr);
    fake_->SetDefault(TickerAnswer::PriceText(e.price));
    Pause(0ms, 1500ms);
    Click();
    fake_->SetDefault(CalmAnswer());
    ASSERT_NO_FATAL_FAILURE(EnsureIdle());
    std::this_thread::sleep_for(300ms);
    e.to = std::time(nullptr);
    events_.push_back(e);
    ++raced_;
  }

  // The exchange rejects the pair: the box, closed one of the ways a user
  // would, and the window idle.
  void Rejection() {
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    fake_->SetDefault(TickerAnswer::Error());
    unsigned long box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = WindowNamed(kErrorBoxName)) != 0; }, kLong))
        << "no message box after an error answer" << Ended();
    fake_->SetDefault(CalmAnswer());
    Pause(0ms, 2000ms);
    switch (Pick(4)) {
      case 0:
        PressKeys(box, "Return");
        break;
      case 1:
        PressKeys(box, "space");
        break;
      case 2:
        PressKeys(box, "Escape");
        break;
      default:
        app_->Click(layout::kButton);  // the button still reads Stop
        ++clicks_;
        break;
    }
    ++rejections_;
    running_ = false;
    ASSERT_TRUE(WaitUntil([&] { return WindowNamed(kErrorBoxName) == 0; }, kLong))
        << "the box stays";
    ASSERT_NO_FATAL_FAILURE(EnsureIdle());
  }

  // New thresholds, typed while idle (a half-typed one would be read).
  void TypeThresholds() {
    rise_ = 60000 + Pick(940000);  // 6 to 100
    fall_ = 5000 + Pick(45000);    // 0.5 to 5
    app_->SetEditText(layout::kRiseEdit, Shown(rise_));
    app_->SetEditText(layout::kFallEdit, Shown(fall_));
  }

  // A crossing price no other alert of the run shows, or a huge number.
  AlertEvent NextCrossing() {
    AlertEvent e;
    e.rise = Shown(rise_);
    e.fall = Shown(fall_);
    ++crossings_;
    switch (Pick(5)) {
      case 0:
        // Digits ending in 1 keep the shown form as written, and apart.
        e.price = "1." + std::to_string(crossings_) + "1e+" + std::to_string(21 + Pick(287));
        break;
      case 1:
        e.price = "-1." + std::to_string(crossings_) + "1e+" + std::to_string(21 + Pick(287));
        break;
      case 2:
      case 3:
        e.price = Shown(rise_ + crossings_);
        break;
      default:
        e.price = Shown(fall_ - 1 - crossings_ % (fall_ - 1));
        break;
    }
    return e;
  }

  // Every kind of episode once, so that what the program keeps (its heap,
  // the toolkit's caches) has grown to its working size before memory is
  // first sampled: the first megabyte answer alone can add one.
  void WarmUp() {
    ASSERT_NO_FATAL_FAILURE(Alert());
    ASSERT_NO_FATAL_FAILURE(Rejection());
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    for (int kind = 0; kind < kHostileKinds; ++kind) {
      fake_->SetDefault(HostileAnswer(kind));
      const std::size_t from = fake_->RequestCount();
      // The second request after the change comes once the first one's
      // answer, the hostile one, has been read.
      ASSERT_TRUE(fake_->WaitForRequests(from + 2, kLong)) << "polling stopped" << Ended();
    }
    fake_->SetDefault(TickerAnswer::Stall());
    ASSERT_TRUE(WaitUntil([&] { return fake_->StalledNow() == 1; }, kLong)) << Ended();
    fake_->SetDefault(CalmAnswer());
    fake_->ReleaseStalled();
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    ASSERT_NO_FATAL_FAILURE(EnsureIdle());
  }

  void Checkpoint() {
    ASSERT_NO_FATAL_FAILURE(EnsureIdle());
    ASSERT_TRUE(app_->Running()) << Ended();
    std::this_thread::sleep_for(1500ms);  // the ended worker's thread gone
    usage_.push_back(UsageOf(app_->Pid(), Elapsed()));
  }

  // Every line well formed, one per alert that started, newest first.
  void CheckLog() {
    std::vector<std::string> lines = LogLines(app_->LogBytes());
    const std::string bytes = app_->LogBytes();
    EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n"));
    std::reverse(lines.begin(), lines.end());  // oldest first
    std::size_t at = 0;
    int racedWithLine = 0;
    for (const AlertEvent& e : events_) {
      const std::string head = text::FromUtf8(
          Utf8(u8"货币对：eos_usd----类型：quarter----当前价格：$") + e.price +
          Utf8(u8"----上涨至：") + e.rise + Utf8(u8"----下跌至：") + e.fall + "----");
      if (at < lines.size() && lines[at].starts_with(head)) {
        bool timeFits = false;
        for (std::time_t t = e.from - 1; t <= e.to + 1; ++t)
          timeFits = timeFits || lines[at] == head + text::FromUtf8(TimeText(t));
        EXPECT_TRUE(timeFits) << "line " << at << ": " << text::ToUtf8(lines[at]);
        ++at;
        racedWithLine += e.definite ? 0 : 1;
      } else if (e.definite) {
        ADD_FAILURE() << "no line for the alert at " << e.price << "; line " << at << " reads "
                      << (at < lines.size() ? text::ToUtf8(lines[at]) : "(none)");
        return;
      }
    }
    EXPECT_EQ(at, lines.size()) << "lines beyond the alerts: " << text::ToUtf8(lines[at]);
    std::cout << "log: " << lines.size() << " lines, " << alerts_ << " alerts seen, "
              << racedWithLine << " of " << raced_ << " raced crossings logged\n";
  }

  void CheckUsage() {
    std::cout << "usage (seconds, RSS MiB, fds, threads):";
    for (const Usage& u : usage_) {
      std::cout << "\n  " << static_cast<int>(u.atSeconds) << " " << u.rssKb / 1024.0 << " "
                << u.fds << " " << u.threads;
    }
    std::cout << "\n";
    ASSERT_GE(usage_.size(), 4u) << "too short a run to compare";
    // The first sample is before the caches and pools have grown to their
    // working size; a window a fifth of the run long on each end.
    const std::size_t w = std::max<std::size_t>(2, (usage_.size() - 1) / 5);
    std::vector<long> rssEarly, rssLate;
    std::vector<int> fdsEarly, fdsLate, thrEarly, thrLate;
    for (std::size_t i = 1; i <= w; ++i) {
      rssEarly.push_back(usage_[i].rssKb);
      fdsEarly.push_back(usage_[i].fds);
      thrEarly.push_back(usage_[i].threads);
    }
    for (std::size_t i = usage_.size() - w; i < usage_.size(); ++i) {
      rssLate.push_back(usage_[i].rssKb);
      fdsLate.push_back(usage_[i].fds);
      thrLate.push_back(usage_[i].threads);
    }
    const long rssEarlyMid = Median(rssEarly), rssLateMid = Median(rssLate);
    std::cout << "early/late median: RSS " << rssEarlyMid / 1024.0 << "/" << rssLateMid / 1024.0
              << " MiB, fds " << Median(fdsEarly) << "/" << Median(fdsLate) << ", threads "
              << Median(thrEarly) << "/" << Median(thrLate) << "\n";
    // A leak per poll or per alert grows with the run.
    EXPECT_LE(rssLateMid, rssEarlyMid + kRssSlackKb)
        << "resident memory grew " << (rssLateMid - rssEarlyMid) << " KiB in "
        << fake_->RequestCount() << " polls";
    // A kept-alive connection may or may not be open when sampled.
    EXPECT_LE(Median(fdsLate), *std::max_element(fdsEarly.begin(), fdsEarly.end()) + 2);
    EXPECT_LE(Median(thrLate), *std::max_element(thrEarly.begin(), thrEarly.end()) + 1);
  }

  // How far the resident memory may rise from the first fifth of the run to
  // the last, after the warm-up. The normal build holds flat: six 2-minute
  // runs beside other tests rose 0.004 to 0.16 MiB, a 30-minute run stayed
  // within 0.5 MiB; so a 2-minute run fails on a leak of some 10 KiB a poll.
  // (Without the warm-up, the first megabyte answer coming late made a step
  // of 1.2 MiB.) The sanitizers' bookkeeping grows with the memory and
  // threads they have seen: under ThreadSanitizer 4.4 and 4.6 MiB in 2
  // minutes after the warm-up (5.1 to 10.0 without), 9.3 MiB from the first
  // fifth to the last of 30 minutes.
  static constexpr long kRssSlackKb = kThreadSanitizer || kAddressSanitizer ? 16 * 1024 : 1024;

  Looks idle_;
  std::mt19937_64 rng_;
  Clock::time_point started_ = Clock::now();
  bool running_ = false;
  long rise_ = 70000, fall_ = 50000;  // in ten-thousandths: the program's defaults 7 and 5
  long crossings_ = 0;
  int clicks_ = 0, alerts_ = 0, raced_ = 0, rejections_ = 0, stalls_ = 0, answers_ = 0;
  std::vector<AlertEvent> events_;
  std::vector<Usage> usage_;
};

TEST_F(ZantrelSoak, HoursOfUseInMinutesLeaveNoTrace) {
  const long seconds = EnvNumber("ZANTREL_SOAK_SECONDS", 120);
  const auto seed = static_cast<std::uint64_t>(
      EnvNumber("ZANTREL_SOAK_SEED", static_cast<long>(std::random_device{}() & 0x7fffffff)));
  std::cout << "soak: " << seconds << " s, ZANTREL_SOAK_SEED=" << seed << "\n";
  rng_.seed(seed);

  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(WarmUp());
  started_ = Clock::now();
  const auto end = started_ + std::chrono::seconds(seconds);
  ASSERT_NO_FATAL_FAILURE(Checkpoint());
  // Rounds of a few episodes, each ending idle with a sample.
  while (Clock::now() < end) {
    if (Chance(0.3)) {
      ASSERT_NO_FATAL_FAILURE(TypeThresholds());
    }
    for (int i = 0; i < 3 && Clock::now() < end; ++i) {
      const int episode = Pick(10);
      if (episode < 4) {
        ASSERT_NO_FATAL_FAILURE(RandomClicks(milliseconds(3000 + Pick(6000))));
      } else if (episode < 7) {
        ASSERT_NO_FATAL_FAILURE(Alert());
      } else if (episode < 8) {
        ASSERT_NO_FATAL_FAILURE(RacedAlert());
      } else {
        ASSERT_NO_FATAL_FAILURE(Rejection());
      }
    }
    ASSERT_NO_FATAL_FAILURE(Checkpoint());
  }

  std::cout << "ran " << static_cast<int>(Elapsed()) << " s: " << fake_->RequestCount()
            << " polls, " << alerts_ << " alerts, " << raced_ << " raced crossings, " << rejections_
            << " rejections, " << answers_ << " answers changed, " << stalls_ << " stalls, "
            << clicks_ << " Start/Stop clicks\n";
  CheckLog();
  CheckUsage();

  app_->Keys("Escape");
  const int status = app_->WaitExit(kLong);
  EXPECT_EQ(status, 0) << "-1: still running; 66: a ThreadSanitizer report";
  const std::string output = app_->Output();
  for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer",
                             "runtime error:", "unexpected exception"}) {
    EXPECT_EQ(output.find(report), std::string::npos) << report << " in:\n" << output;
  }
}

}  // namespace
