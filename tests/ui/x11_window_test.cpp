// Window states on a real X server with a window manager: always-on-top and
// keep-title-active change the window manager's state of the same window,
// without moving, resizing or activating it; all-workspaces shows it on every
// desktop and puts it back on its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/services/Application.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Ui.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"
#include "tests/support/XWindowTest.h"

namespace {

using namespace std::chrono_literals;
using testing_x::Shell;

// The window manager answers at its own pace, slower on a busy machine.
template <class Fn>
bool PumpUntil(Fn done) {
  return testing_ui::PumpUntil(done, std::chrono::seconds(30));
}

std::string WmState(unsigned long w) {
  return Shell("xprop -id " + std::to_string(w) + " _NET_WM_STATE");
}
std::string Placement(unsigned long w) {
  std::string info = Shell("xwininfo -id " + std::to_string(w));
  auto at = info.find("Absolute upper-left X");
  auto end = info.find("Depth");
  return info.substr(at, end - at);
}
// The window's size with the window manager's frame: "WxH".
std::string OuterSize(unsigned long w) {
  const testing_x::WindowGeometry g = testing_x::GeometryOf(w);
  if (!g.framed) return "no frame";
  return std::to_string(g.OuterWidth()) + "x" + std::to_string(g.OuterHeight());
}
std::string Active() { return Shell("xdotool getactivewindow 2>/dev/null"); }

using X11Window = testing_ui::XWindowTest;

TEST_F(X11Window, StatesChangeOnTheSameWindowInPlace) {
  const unsigned long w = ShowSmallWindow("StateWindow");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Active().find(std::to_string(w)) != std::string::npos; }))
      << "the new window was not activated";
  // A window manager slow to state the frame gets the window sized again
  // once it does: take the placement after that.
  ASSERT_TRUE(PumpUntil([&] { return OuterSize(w) == "240x120"; })) << OuterSize(w);
  const std::string placement = Placement(w);

  // Always on top, written from a worker as the alert does. The worker's
  // write is queued; reading it back waits until it has applied.
  std::atomic<std::int64_t> seen{-1};
  auto on = platform::StartThread([&] {
    app_->ui().SetInt("win", platform::kPropAlwaysOnTop, 1);
    seen = app_->ui().GetInt("win", platform::kPropAlwaysOnTop);
  });
  ASSERT_TRUE(PumpUntil([&] { return platform::JoinThread(on, 0ms); }));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(app_->ui().GetInt("win", platform::kPropAlwaysOnTop), 1);
  EXPECT_TRUE(PumpUntil([&] {
    return WmState(w).find("_NET_WM_STATE_ABOVE") != std::string::npos;
  })) << WmState(w);
  EXPECT_EQ(testing_x::VisibleWindow("StateWindow"), w) << "a new window was made";
  EXPECT_EQ(Placement(w), placement);
  EXPECT_NE(Active().find(std::to_string(w)), std::string::npos) << "focus moved";
  app_->ui().SetInt("win", platform::kPropAlwaysOnTop, 0);
  EXPECT_EQ(app_->ui().GetInt("win", platform::kPropAlwaysOnTop), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return WmState(w).find("_NET_WM_STATE_ABOVE") == std::string::npos;
  })) << WmState(w);
  EXPECT_EQ(Placement(w), placement);

  // Keep the title active: shown once the window is no longer the active one.
  app_->ui().SetInt("win", platform::kPropKeepTitleActive, 1);
  EXPECT_EQ(app_->ui().GetInt("win", platform::kPropKeepTitleActive), 1);
  QWidget other;
  other.setWindowTitle("OtherWindow");
  other.resize(100, 50);
  other.show();
  const unsigned long o = WaitForWindow("OtherWindow");
  ASSERT_NE(o, 0u);
  Shell("xdotool windowactivate " + std::to_string(o));
  EXPECT_TRUE(PumpUntil([&] {
    return WmState(w).find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
  })) << WmState(w);
  EXPECT_EQ(Placement(w), placement);
  app_->ui().SetInt("win", platform::kPropKeepTitleActive, 0);
  EXPECT_EQ(app_->ui().GetInt("win", platform::kPropKeepTitleActive), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return WmState(w).find("_NET_WM_STATE_DEMANDS_ATTENTION") == std::string::npos;
  })) << WmState(w);
}

}  // namespace

std::string Desktop(unsigned long w) {
  return Shell("xprop -id " + std::to_string(w) + " _NET_WM_DESKTOP 2>/dev/null");
}
bool OnDesktop(unsigned long w, const std::string& number) {
  return Desktop(w) == "_NET_WM_DESKTOP(CARDINAL) = " + number + "\n";
}
// What xwininfo says: IsViewable where the user can see it.
std::string MapState(unsigned long w) {
  std::string info = Shell("xwininfo -id " + std::to_string(w) + " 2>/dev/null");
  auto at = info.find("Map State: ");
  return at == std::string::npos ? "" : info.substr(at + 11, info.find('\n', at) - at - 11);
}

TEST_F(X11Window, AllWorkspacesFollowsTheUserAndReturnsTheWindowWhereItWas) {
  const unsigned long w = ShowSmallWindow("WorkspaceWindow");
  ASSERT_NE(w, 0u);
  Shell("xdotool set_num_desktops 2");
  ASSERT_TRUE(PumpUntil([&] { return OnDesktop(w, "0"); })) << Desktop(w);
  auto set = [this](int on) { app_->ui().SetInt("win", platform::kPropAllWorkspaces, on); };

  struct Row {
    const char* name;
    std::string home;     // the window's desktop before
    std::string looking;  // the desktop the user looks at
  } rows[] = {
      {"user left the window's desktop", "0", "1"},
      {"window on the second desktop, user on the first", "1", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell("xdotool set_desktop_for_window " + std::to_string(w) + " " + row.home);
    ASSERT_TRUE(PumpUntil([&] { return OnDesktop(w, row.home); })) << Desktop(w);
    Shell("xdotool set_desktop " + row.looking);
    ASSERT_TRUE(PumpUntil([&] { return MapState(w) != "IsViewable"; })) << MapState(w);

    set(1);
    EXPECT_EQ(app_->ui().GetInt("win", platform::kPropAllWorkspaces), 1);
    EXPECT_TRUE(PumpUntil([&] { return OnDesktop(w, "4294967295"); })) << Desktop(w);
    EXPECT_TRUE(PumpUntil([&] { return MapState(w) == "IsViewable"; })) << MapState(w);
    set(1);  // again: still everywhere, and the desktop to return to is kept

    set(0);
    EXPECT_TRUE(PumpUntil([&] { return OnDesktop(w, row.home); })) << Desktop(w);
    EXPECT_TRUE(PumpUntil([&] { return MapState(w) != "IsViewable"; })) << MapState(w);
    EXPECT_EQ(WmState(w).find("_NET_WM_STATE_STICKY"), std::string::npos) << WmState(w);
    Shell("xdotool set_desktop " + row.home);
    EXPECT_TRUE(PumpUntil([&] { return MapState(w) == "IsViewable"; })) << MapState(w);
  }

  // Cleared again (each Stop clears it) after the user moved the window: it
  // stays where the user put it.
  Shell("xdotool set_desktop_for_window " + std::to_string(w) + " 0");
  ASSERT_TRUE(PumpUntil([&] { return OnDesktop(w, "0"); })) << Desktop(w);
  set(0);
  EXPECT_EQ(app_->ui().GetInt("win", platform::kPropAllWorkspaces), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(PumpUntil([&] { return OnDesktop(w, "0"); })) << Desktop(w);
}
