#pragma once
// What the tests of the platform's window on X share: each case gets a
// private X session with a window manager and the toolkit on it (never the
// offscreen platform), and shows a small window of the platform's own there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/services/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"

namespace testing_ui {

class XWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<testing_x::XSession>();
    ZANTREL_REQUIRE(*x_, "no X test session");
    unsetenv("QT_QPA_PLATFORM");
    app_ = std::make_unique<platform::Application>();
  }
  void TearDown() override {
    app_.reset();
    x_.reset();
  }

  // The window the cases show: "win", 240 by 120 with its frame.
  static platform::WindowDesc SmallWindow(const std::string& caption) {
    platform::WindowDesc desc;
    desc.name = "win";
    desc.caption = caption;
    desc.outerWidth = 240;
    desc.outerHeight = 120;
    return desc;
  }

  // Runs the window thread's events until X shows a window with exactly this
  // name: its id, 0 when none came within `timeout`. The window manager
  // answers at its own pace, slower on a busy machine.
  static unsigned long WaitForWindow(const std::string& name,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    unsigned long w = 0;
    PumpUntil([&] { return (w = testing_x::VisibleWindow(name)) != 0; }, timeout);
    return w;
  }

  // Loads SmallWindow(caption) and waits until X shows it (0: it did not).
  unsigned long ShowSmallWindow(const std::string& caption) {
    if (!app_->LoadWindow(SmallWindow(caption))) return 0;
    return WaitForWindow(caption);
  }

  std::unique_ptr<testing_x::XSession> x_;
  std::unique_ptr<platform::Application> app_;
};

}  // namespace testing_ui
