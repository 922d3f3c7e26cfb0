// The real program on a real X server with a window manager: the welcome box
// first, the window after OK, where the window and its parts are drawn, and
// Esc ending the program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestMain.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using testing_x::Shell;
using testing_x::VisibleWindow;
using testing_x::XSession;

// Generous: builds run beside this test, and the program may be sanitized.
constexpr auto kLong = 60s;

using Geometry = testing_x::WindowGeometry;
using testing_x::GeometryOf;

std::string WmStateOf(unsigned long window) {
  return Shell("xprop -id " + std::to_string(window) + " _NET_WM_STATE");
}

// Dark pixels (text) inside a rectangle of the client area.
struct Ink {
  int count = 0, top = 1 << 30, bottom = -1;
};
Ink InkIn(const testing_x::Image& shot, const Geometry& g, int x, int y, int w, int h) {
  Ink ink;
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      auto [r, gr, b] = shot.At(g.x + col, g.y + row);
      if (r < 100 && gr < 100 && b < 100) {
        ++ink.count;
        ink.top = std::min(ink.top, row);
        ink.bottom = std::max(ink.bottom, row);
      }
    }
  }
  return ink;
}

class Program {
 public:
  explicit Program(const std::string& exe) {
    // The POSIX locale, as on a machine where none is set up: the titles
    // must reach the window manager as UTF-8 all the same.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir("/") != 0) _exit(126);  // the program must find its files by itself
      execle(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once ended, or -1 if still running after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout) {
    int status = 0;
    bool ended =
        XSession::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

TEST(ZantrelOnX, WelcomeBoxThenWindowAsLaidOutThenEscEnds) {
  XSession x;
  ZANTREL_REQUIRE(x, "no X test session");
  const char* run = std::getenv("ZANTREL_RUN_DIR");
  ASSERT_NE(run, nullptr);
  Program program(std::string(run) + "/zantrel");

  unsigned long box = 0;
  ASSERT_TRUE(XSession::WaitFor(
      [&] { return (box = VisibleWindow(testing_support::Utf8(u8"信息"))) != 0; }, kLong))
      << "no welcome box";
  EXPECT_EQ(VisibleWindow("Zantrel"), 0u) << "the window came before the box was closed";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(VisibleWindow("Zantrel"), 0u);
  Shell("xdotool windowactivate --sync " + std::to_string(box) + " key Return");

  unsigned long window = 0;
  ASSERT_TRUE(XSession::WaitFor([&] { return (window = VisibleWindow("Zantrel")) != 0; }, kLong))
      << "no main window after OK";
  EXPECT_EQ(VisibleWindow(testing_support::Utf8(u8"信息")), 0u);

  Geometry g = GeometryOf(window);
  EXPECT_EQ(g.width + g.left + g.right, 335);
  EXPECT_EQ(g.height + g.top + g.bottom, 173);
  EXPECT_GT(g.top, 0) << "openbox gives the window a title bar";
  EXPECT_NEAR(g.x - g.left, (1280 - 335) / 2, 1);
  EXPECT_NEAR(g.y - g.top, (1024 - 173) / 2, 1);

  // Fixed size, minimise but no maximise, as the window manager sees it.
  std::string actions = Shell("xprop -id " + std::to_string(window) + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(WmStateOf(window).find("_NET_WM_STATE_ABOVE"), std::string::npos);

  // Painted: the price label's text is there, and two shots in a row agree.
  testing_x::Image shot, previous;
  ASSERT_TRUE(XSession::WaitFor(
      [&] {
        previous = std::move(shot);
        shot = testing_x::Screenshot();
        return shot.width > 0 && shot.rgb == previous.rgb &&
               InkIn(shot, g, 145, 8, 177, 46).count > 150;
      },
      kLong))
      << "the window was not drawn";

  // "null" in the 29-pixel bold face, inside the price label's box.
  Ink price = InkIn(shot, g, 145, 8, 177, 46);
  EXPECT_GT(price.count, 150);
  EXPECT_GE(price.bottom - price.top, 18) << "the price label is not in its large face";
  // The status bar along the bottom: "状态：" in part 0, "就绪" in part 1.
  const int barTop = g.height - 22;
  EXPECT_GT(InkIn(shot, g, 2, barTop, 46, 22).count, 20);
  EXPECT_GT(InkIn(shot, g, 52, barTop, 60, 22).count, 20);
  EXPECT_EQ(InkIn(shot, g, 120, barTop, g.width - 120, 22).count, 0);
  // Above the bar, nothing is drawn right of the controls: no browser shows.
  EXPECT_EQ(InkIn(shot, g, 324, 0, g.width - 324, barTop).count, 0);
  // The labels on the left carry their captions.
  for (int y : {14, 41, 70, 98}) EXPECT_GT(InkIn(shot, g, 8, y, 42, 18).count, 10) << y;

  Shell("xdotool windowactivate --sync " + std::to_string(window) + " key Escape");
  EXPECT_EQ(program.WaitExit(kLong), 0) << "Esc did not end the program";
}

}  // namespace
