#pragma once
// What the tests of the whole program share: a fixture whose suite gets a
// private X session and whose tests each get a fake exchange, reached under
// the exchange's own host name inside the test's private network, start
// the program past its welcome box and see how its window looks; and the
// texts the program shows and writes to its alert log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"

namespace testing_support {

// What the main window shows where it cannot be read as text: the ink of the
// button caption, the status text and the price, and how much of the price
// and of the rise and fall labels is in the alert colours.
struct Looks {
  std::vector<bool> button, status, price;
  double riseRed = 0, riseGreen = 0, fallRed = 0, fallGreen = 0, priceRed = 0, priceGreen = 0;
  bool valid = false;  // false when no screenshot could be taken
  bool Coloured() const {
    return riseRed + riseGreen + fallRed + fallGreen + priceRed + priceGreen > 0;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (InSandbox()) x_ = new testing_x::XSession();
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  // Skips where this machine cannot give the private network or the X
  // session, fails where they did not come up; otherwise starts the fake
  // exchange. A fixture's own SetUp calls this first and returns
  // when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    ZANTREL_REQUIRE(SandboxStatus(), "no private network for the fake exchange");
    ZANTREL_REQUIRE(*x_, "no X test session");
    fake_ = std::make_unique<FakeExchange>();
    std::string error;
    ASSERT_TRUE(RouteToLoopback(FakeExchange::kHost, fake_->CaPem(), &error)) << error;
  }

  // What the program printed when the test failed; then the program ends,
  // and the fake exchange with it. A fixture's own TearDown calls this.
  void TearDown() override {
    if (HasFailure() && app_) std::cerr << "program output:\n" << app_->Output() << "\n";
    app_.reset();
    if (fake_) fake_->ReleaseStalled();
    fake_.reset();
  }

  // Ends the program if one runs, starts a fresh one past its welcome box
  // (app_) and finds its status text (status_). `environment` is changed as
  // ProgramRunner does; `runDir` is where the built program is,
  // ZANTREL_RUN_DIR when empty. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void StartProgram(const std::vector<std::string>& environment = {},
                    std::chrono::milliseconds welcome = std::chrono::seconds(60),
                    std::string runDir = "") {
    app_.reset();
    if (runDir.empty()) {
      const char* run = std::getenv("ZANTREL_RUN_DIR");
      ASSERT_NE(run, nullptr) << "ZANTREL_RUN_DIR names the built program's directory";
      runDir = run;
    }
    app_ = std::make_unique<ProgramRunner>(runDir, environment);
    ASSERT_NO_FATAL_FAILURE(PassWelcome(welcome));
  }
  // The same for a program installed elsewhere, started where it is.
  void StartProgram(const ProgramRunner::InPlace& installed,
                    const std::vector<std::string>& environment) {
    app_.reset();
    app_ = std::make_unique<ProgramRunner>(installed, environment);
    ASSERT_NO_FATAL_FAILURE(PassWelcome(std::chrono::seconds(60)));
  }

  // How the program's window looks in a fresh screenshot; with `savePng`,
  // the window from that same screenshot goes into that PNG file.
  Looks Look(const std::string& savePng = "") const {
    auto p = app_->Grab(
        {layout::kButton, status_, layout::kPriceLabel, layout::kRiseLabel, layout::kFallLabel},
        savePng);
    Looks l;
    for (const Patch& patch : p)
      if (patch.empty()) return l;
    l.valid = true;
    l.button = p[0].Ink();
    l.status = p[1].Ink();
    l.price = p[2].Ink();
    l.priceRed = p[2].Share(kRed);
    l.priceGreen = p[2].Share(kGreen);
    l.riseRed = p[3].Share(kRed);
    l.riseGreen = p[3].Share(kGreen);
    l.fallRed = p[4].Share(kRed);
    l.fallGreen = p[4].Share(kGreen);
    return l;
  }

  static inline testing_x::XSession* x_ = nullptr;
  std::unique_ptr<FakeExchange> fake_;
  std::unique_ptr<ProgramRunner> app_;
  Rect status_;

 private:
  void PassWelcome(std::chrono::milliseconds timeout) {
    ASSERT_TRUE(app_->ok()) << app_->reason();
    ASSERT_TRUE(app_->PassWelcome(timeout)) << app_->reason();
    status_ = app_->StatusText();
  }
};

// The window's caption while it shows `price` (empty: no price).
inline std::string CaptionFor(const std::string& price) { return Utf8(u8"预警窗口 $") + price; }

// The local time as the alert log writes it, trailing zero fields left out.
inline std::string TimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string s = std::to_string(tm.tm_year + 1900) + Utf8(u8"年") + std::to_string(tm.tm_mon + 1) +
                  Utf8(u8"月") + std::to_string(tm.tm_mday) + Utf8(u8"日");
  if (tm.tm_sec != 0) {
    s += std::to_string(tm.tm_hour) + Utf8(u8"时") + std::to_string(tm.tm_min) + Utf8(u8"分") +
         std::to_string(tm.tm_sec) + Utf8(u8"秒");
  } else if (tm.tm_min != 0) {
    s += std::to_string(tm.tm_hour) + Utf8(u8"时") + std::to_string(tm.tm_min) + Utf8(u8"分");
  } else if (tm.tm_hour != 0) {
    s += std::to_string(tm.tm_hour) + Utf8(u8"时");
  }
  return s;
}

// The log's lines, each without its CRLF; an unended rest is a line too.
inline std::vector<std::string> LogLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0, end;
  while ((end = bytes.find("\r\n", at)) != std::string::npos) {
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  if (at < bytes.size()) lines.push_back(bytes.substr(at));
  return lines;
}

}  // namespace testing_support
