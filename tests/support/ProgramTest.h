#pragma once
// What the tests of the whole program share: a fixture whose suite gets a
// private X session and whose tests each get a fake exchange, reached under
// the exchange's own host name inside the test's private network; and the
// texts the program shows and writes to its alert log.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"

namespace testing_support {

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

  static inline testing_x::XSession* x_ = nullptr;
  std::unique_ptr<FakeExchange> fake_;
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
