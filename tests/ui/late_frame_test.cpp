// A window manager slow to answer (a busy machine) states the frame only once
// it frames the shown window: the window still gets its outer size, centred,
// instead of keeping a client area as large as the outer size.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/services/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"
#include "tests/support/XWindowTest.h"

namespace {

using testing_x::Shell;

// The window's size and place with the window manager's frame: "WxH+X+Y".
std::string Outer(unsigned long w) {
  const testing_x::WindowGeometry g = testing_x::GeometryOf(w);
  return std::to_string(g.OuterWidth()) + "x" + std::to_string(g.OuterHeight()) + "+" +
         std::to_string(g.x - g.left) + "+" + std::to_string(g.y - g.top);
}

using LateFrame = testing_ui::XWindowTest;

TEST_F(LateFrame, FrameStatedLateStillGivesTheOuterSize) {
  const auto wait = std::chrono::seconds(30);
  // Stopped, the window manager answers nothing until the window is shown.
  ASSERT_EQ(kill(x_->windowManager(), SIGSTOP), 0);
  const bool loaded = app_->LoadWindow(SmallWindow("LateFrameWindow"));
  kill(x_->windowManager(), SIGCONT);
  ASSERT_TRUE(loaded);
  const unsigned long w = WaitForWindow("LateFrameWindow", wait);
  ASSERT_NE(w, 0u) << Shell("xwininfo -root -tree | grep -B2 -A2 LateFrameWindow");
  const std::string centred =
      "240x120+" + std::to_string((1280 - 240) / 2) + "+" + std::to_string((1024 - 120) / 2);
  EXPECT_TRUE(testing_ui::PumpUntil([&] { return Outer(w) == centred; }, wait)) << Outer(w);
}

}  // namespace
