#pragma once
// The fixture of the tests of the whole program against the exchange's
// current API: each test chooses which host names resolve (to the fake
// exchange) in its private network, starts the program past its welcome box
// and follows it by its caption and the ink of its status text, which cannot
// be read as text: one state is told from another by comparing their ink.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"

namespace testing_support {

class LiveProgramTest : public ProgramTest {
 public:
  using Ink = std::vector<bool>;
  // Generous: builds run beside these tests, and the program may be sanitized.
  static constexpr std::chrono::seconds kLong{30};

 protected:
  // `hosts` resolve to the fake, no other exchange host does; then a fresh
  // program past its welcome box, started with `environment` changed as
  // ProgramRunner does, with its idle status.
  void Launch(const std::vector<std::string>& hosts,
              const std::vector<std::string>& environment = {}) {
    std::string error;
    ASSERT_TRUE(RouteToLoopback(hosts, fake_->CaPem(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartProgram(environment));
    ASSERT_TRUE(WaitForStatus([](const Ink&) { return true; }, &idle_)) << "no status drawn";
  }

  // Waits until the status text shows the same ink in two shots in a row,
  // and that ink passes `wanted`; `seen` gets it.
  template <class Fn>
  bool WaitForStatus(Fn wanted, Ink* seen) {
    Ink previous;
    return WaitUntil(
        [&] {
          const Patch p = app_->Grab(status_);
          if (p.empty()) return false;
          const Ink now = p.Ink();
          const bool steady = now == previous;
          previous = now;
          int ink = 0;
          for (bool b : now) ink += b ? 1 : 0;
          if (!steady || ink < 10 || !wanted(now)) return false;
          *seen = now;
          return true;
        },
        kLong);
  }

  bool WaitForCaption(const std::string& price) {
    return WaitUntil([&] { return app_->Caption() == CaptionFor(price); }, kLong);
  }

  void Start() {
    app_->Click(layout::kButton);
    Ink running;
    ASSERT_TRUE(WaitForStatus([&](const Ink& ink) { return ink != idle_; }, &running))
        << "the status bar does not leave its idle text";
  }

  void Stop() {
    app_->Click(layout::kButton);
    Ink now;
    ASSERT_TRUE(WaitForStatus([&](const Ink& ink) { return ink == idle_; }, &now))
        << "not idle after Stop";
  }

  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const TickerRequest& r : fake_->Requests()) lines.push_back(r.requestLine);
    return lines;
  }

  Ink idle_;
};

}  // namespace testing_support
