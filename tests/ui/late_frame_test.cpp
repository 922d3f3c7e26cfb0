// A window manager slow to answer (a busy machine) states the frame only once
// it frames the shown window: the window still gets its outer size, centred,
// instead of keeping a client area as large as the outer size.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/services/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"

namespace {

using testing_x::Shell;
using testing_x::XSession;

int Field(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// The window's size and place with the window manager's frame: "WxH+X+Y".
std::string Outer(unsigned long w) {
  std::string info = Shell("xwininfo -id " + std::to_string(w));
  std::string extents = Shell("xprop -id " + std::to_string(w) + " _NET_FRAME_EXTENTS");
  int left = 0, right = 0, top = 0, bottom = 0;
  if (auto eq = extents.find('='); eq != std::string::npos) {
    std::istringstream in(extents.substr(eq + 1));
    char comma;
    in >> left >> comma >> right >> comma >> top >> comma >> bottom;
  }
  return std::to_string(Field(info, "Width:") + left + right) + "x" +
         std::to_string(Field(info, "Height:") + top + bottom) + "+" +
         std::to_string(Field(info, "Absolute upper-left X:") - left) + "+" +
         std::to_string(Field(info, "Absolute upper-left Y:") - top);
}

TEST(LateFrame, FrameStatedLateStillGivesTheOuterSize) {
  XSession x;
  ZANTREL_REQUIRE(x, "no X test session");
  unsetenv("QT_QPA_PLATFORM");
  platform::Application app;
  platform::WindowDesc desc;
  desc.name = "win";
  desc.caption = "LateFrameWindow";
  desc.outerWidth = 240;
  desc.outerHeight = 120;
  const auto wait = std::chrono::seconds(30);
  // Stopped, the window manager answers nothing until the window is shown.
  ASSERT_EQ(kill(x.windowManager(), SIGSTOP), 0);
  const bool loaded = app.LoadWindow(desc);
  kill(x.windowManager(), SIGCONT);
  ASSERT_TRUE(loaded);
  unsigned long w = 0;
  ASSERT_TRUE(testing_ui::PumpUntil(
      [&] { return (w = testing_x::VisibleWindow("LateFrameWindow")) != 0; }, wait))
      << Shell("xwininfo -root -tree | grep -B2 -A2 LateFrameWindow");
  const std::string centred =
      "240x120+" + std::to_string((1280 - 240) / 2) + "+" + std::to_string((1024 - 120) / 2);
  EXPECT_TRUE(testing_ui::PumpUntil([&] { return Outer(w) == centred; }, wait)) << Outer(w);
}

}  // namespace
