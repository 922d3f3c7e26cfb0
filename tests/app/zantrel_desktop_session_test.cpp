// The real program on the desktops its users have, against the fake
// exchange inside the sandbox: an X11 desktop with two workspaces (Xvfb +
// openbox), where the alert follows the user to the other workspace and Stop
// returns the window; and a Wayland desktop (weston), once with XWayland,
// where the program must run as an X11 client so that it can ask to stay on
// top, and once without, where it runs natively and the alert still sounds,
// logs and flashes.
//
// Weston runs nested in the test's X server (its X11 backend): that gives it
// a seat, so keys typed into its window reach its clients as they would on a
// real desktop. A headless weston has no seat: it activates nothing, and
// nothing can be typed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"
#include "tests/support/Xcb.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using testing_x::Shell;

// Generous: builds run beside this test, and the program may be sanitized.
constexpr auto kLong = 30s;
constexpr const char* kWaylandSocket = "zantrel-test";

std::string Id(unsigned long w) { return std::to_string(w); }

// xprop's line for the window's desktop, and xwininfo's map state
// (IsViewable where the user can see it).
std::string Desktop(unsigned long w) {
  return Shell("xprop -id " + Id(w) + " _NET_WM_DESKTOP 2>/dev/null");
}
bool OnDesktop(unsigned long w, const std::string& number) {
  return Desktop(w) == "_NET_WM_DESKTOP(CARDINAL) = " + number + "\n";
}
std::string MapState(unsigned long w) {
  std::string info = Shell("xwininfo -id " + Id(w) + " 2>/dev/null");
  auto at = info.find("Map State: ");
  return at == std::string::npos ? "" : info.substr(at + 11, info.find('\n', at) - at - 11);
}

// Pixels of exactly the alert's red on the whole screen.
long RedPixels() {
  testing_x::Image shot = testing_x::Screenshot();
  long n = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) n += shot.At(x, y) == kRed ? 1 : 0;
  }
  return shot.width > 0 ? n : -1;
}

// A weston compositor in a private runtime directory, as a window of the
// current X display; with XWayland, its X server's display too.
class Weston {
 public:
  explicit Weston(bool xwayland) {
    for (const char* tool : {"weston", "weston-flower", xwayland ? "Xwayland" : "weston"}) {
      if (!testing_x::OnPath(tool)) {
        reason_ = std::string(tool) + " is not installed";
        missing_ = true;
        return;
      }
    }
    if (runtime_.Path().empty()) {
      reason_ = "cannot make a runtime directory";
      return;
    }
    const std::string log = runtime_ / "weston.log";
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
      const std::string socket = std::string("--socket=") + kWaylandSocket;
      std::vector<const char*> args = {"weston",        "--backend=x11-backend.so",
                                       "--use-pixman",  "--no-config",
                                       "--idle-time=0", "--width=800",
                                       "--height=600",  socket.c_str()};
      if (xwayland) args.push_back("--xwayland");
      args.push_back(nullptr);
      execvp("weston", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    if (pid_ < 0) {
      reason_ = "fork failed";
      return;
    }
    struct stat st{};
    const bool up = WaitUntil(
        [&] {
          if (xwayland) {
            const std::string text = ReadBytes(log);
            const std::string mark = "xserver listening on display :";
            auto at = text.find(mark);
            if (at != std::string::npos)
              xDisplay_ = ":" + std::to_string(std::atoi(text.c_str() + at + mark.size()));
          }
          return stat((runtime_ / kWaylandSocket).c_str(), &st) == 0 &&
                 (!xwayland || !xDisplay_.empty());
        },
        testing_x::kXStartTimeout);
    if (!up) {
      reason_ = "weston did not start within " + std::to_string(testing_x::kXStartTimeout.count()) +
                " s; its log:\n" + ReadBytes(log);
      return;
    }
    if (!WaitUntil(
            [&] {
              // Named by _NET_WM_NAME alone, which xdotool's name search skips.
              const std::string ids =
                  Shell("xdotool search --onlyvisible --class 'Weston Compositor' 2>/dev/null");
              output_ = ids.empty() ? 0 : std::stoul(ids);
              return output_ != 0;
            },
            testing_x::kXStartTimeout)) {
      reason_ = "weston shows no window on " + std::string(std::getenv("DISPLAY"));
      return;
    }
    // Keys reach weston's clients through the X focus, which without a
    // window manager is wherever the pointer is. Weston takes the keyboard
    // from its client when its window loses the X focus and gives it back
    // when the focus returns; an explicit focus change (as `xdotool
    // windowfocus` makes the first time) while a client had the keyboard left
    // it without now and then on a busy machine. So the focus never moves:
    // the pointer goes into weston's window before any client comes, and
    // stays there.
    Shell("xdotool mousemove --window " + Id(output_) + " 400 300 2>/dev/null");
    if (!WaitUntil(
            [&] {
              return Shell("xdotool getmouselocation --shell 2>/dev/null")
                         .find("WINDOW=" + Id(output_) + "\n") != std::string::npos;
            },
            testing_x::kXStartTimeout)) {
      reason_ = "the pointer does not go into weston's window";
    }
  }
  ~Weston() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool ok() const { return reason_.empty(); }
  bool missing() const { return missing_; }
  const std::string& reason() const { return reason_; }
  // What a desktop session sets for the programs it starts.
  std::vector<std::string> SessionEnvironment() const {
    std::vector<std::string> env = {std::string("WAYLAND_DISPLAY=") + kWaylandSocket,
                                    "XDG_SESSION_TYPE=wayland",
                                    "XDG_RUNTIME_DIR=" + runtime_.Path()};
    env.push_back(xDisplay_.empty() ? "DISPLAY" : "DISPLAY=" + xDisplay_);
    return env;
  }
  const std::string& XDisplay() const { return xDisplay_; }
  std::string Log() const { return ReadBytes(runtime_ / "weston.log"); }
  // Types into the compositor's window, which has the X focus: the keys go
  // to the client it has activated.
  void Keys(const std::string& keys) const {
    Shell("xdotool key --delay 60 " + keys + " 2>/dev/null");
  }

 private:
  TempDir runtime_;  // mode 700, as a session's
  std::string reason_;
  bool missing_ = false;
  std::string xDisplay_;
  pid_t pid_ = -1;
  unsigned long output_ = 0;
};

// Prints the compositor's log when the test failed.
class LogOnFailure {
 public:
  explicit LogOnFailure(const Weston& weston) : weston_(weston) {}
  ~LogOnFailure() {
    if (::testing::Test::HasFailure()) std::cerr << "weston's log:\n" << weston_.Log() << "\n";
  }

 private:
  const Weston& weston_;
};

// Client messages that ask the window manager to change a window's
// _NET_WM_STATE, as sent to the root window. The X server hands them to every
// client that selects the root's structure events, not only to the window
// manager.
class StateRequests {
 public:
  explicit StateRequests(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
    state_ = InternAtom(c_, "_NET_WM_STATE");
    above_ = InternAtom(c_, "_NET_WM_STATE_ABOVE");
    xcb_flush(c_);
  }
  ~StateRequests() { xcb_disconnect(c_); }
  StateRequests(const StateRequests&) = delete;
  StateRequests& operator=(const StateRequests&) = delete;

  bool ok() const { return !xcb_connection_has_error(c_) && state_ != XCB_ATOM_NONE; }
  // Whether a request to add (or remove) ABOVE for `window` came since the
  // last call.
  bool AboveRequested(unsigned long window, bool add) {
    bool seen = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        const std::uint32_t* d = m->data.data32;
        seen = seen || (m->type == state_ && m->window == window && d[0] == (add ? 1u : 0u) &&
                        (d[1] == above_ || d[2] == above_));
      }
      std::free(e);
    }
    return seen;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t state_ = XCB_ATOM_NONE, above_ = XCB_ATOM_NONE;
};

// Another Wayland client's window, which the compositor activates.
class OtherClient {
 public:
  explicit OtherClient(const std::vector<std::string>& session) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const std::string& v : session) {
        const auto eq = v.find('=');
        if (eq == std::string::npos) {
          unsetenv(v.c_str());
        } else {
          setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
        }
      }
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("weston-flower", "weston-flower", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~OtherClient() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

 private:
  pid_t pid_ = -1;
};

// Points the test's X tools at another display while it lives.
class DisplayFor {
 public:
  explicit DisplayFor(const std::string& display) : old_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayFor() { setenv("DISPLAY", old_.c_str(), 1); }

 private:
  std::string old_;
};

class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ZANTREL_REQUIRE(SandboxStatus(), "no private network for the fake exchange");
    run_ = std::getenv("ZANTREL_RUN_DIR");
    ASSERT_NE(run_, nullptr) << "ZANTREL_RUN_DIR names the built program's directory";
    fake_ = std::make_unique<FakeExchange>();
    std::string error;
    ASSERT_TRUE(RouteToLoopback(FakeExchange::kHost, fake_->CaPem(), &error)) << error;
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
  }
  void TearDown() override {
    if (HasFailure() && app_) std::cerr << "program output:\n" << Tail(app_->Output()) << "\n";
    app_.reset();
    fake_.reset();
  }
  static std::string Tail(const std::string& s) {
    return s.size() > 6000 ? "..." + s.substr(s.size() - 6000) : s;
  }

  const char* run_ = nullptr;
  std::unique_ptr<FakeExchange> fake_;
  std::unique_ptr<ProgramRunner> app_;
};

TEST_F(DesktopSession, AlertFollowsTheUserToAnotherWorkspaceAndStopReturnsTheWindow) {
  testing_x::XSession x;
  ZANTREL_REQUIRE(x, "no X test session");
  app_ = std::make_unique<ProgramRunner>(run_);
  ASSERT_TRUE(app_->ok()) << app_->reason();
  ASSERT_TRUE(app_->PassWelcome()) << app_->reason();
  const unsigned long w = app_->Window();
  Shell("xdotool set_num_desktops 2");
  ASSERT_TRUE(WaitUntil([&] { return OnDesktop(w, "0"); }, kLong)) << Desktop(w);

  app_->Click(layout::kButton);
  ASSERT_TRUE(fake_->WaitForRequests(1, kLong)) << "no request after Start";
  // The user goes to the other workspace while the program watches.
  Shell("xdotool set_desktop 1");
  ASSERT_TRUE(WaitUntil([&] { return MapState(w) != "IsViewable"; }, kLong)) << MapState(w);

  fake_->SetDefault(TickerAnswer::PriceText("7"));
  ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << app_->WmState();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return OnDesktop(w, "4294967295") ||
               app_->WmState().find("_NET_WM_STATE_STICKY") != std::string::npos;
      },
      kLong))
      << Desktop(w) << app_->WmState();
  EXPECT_TRUE(WaitUntil([&] { return MapState(w) == "IsViewable"; }, kLong)) << MapState(w);
  EXPECT_TRUE(WaitUntil([&] { return app_->Grab(layout::kRiseLabel).Share(kRed) > 0.5; }, kLong))
      << "the flashing is not seen on the user's workspace";

  // Stop, clicked where the user is: the window goes home, as it was.
  app_->Click(layout::kButton);
  EXPECT_TRUE(WaitUntil([&] { return OnDesktop(w, "0"); }, kLong)) << Desktop(w);
  EXPECT_TRUE(WaitUntil([&] { return MapState(w) != "IsViewable"; }, kLong)) << MapState(w);
  EXPECT_EQ(app_->WmState().find("_NET_WM_STATE_STICKY"), std::string::npos) << app_->WmState();
  EXPECT_FALSE(app_->Above()) << app_->WmState();
  Shell("xdotool set_desktop 0");
  EXPECT_TRUE(WaitUntil([&] { return MapState(w) == "IsViewable"; }, kLong)) << MapState(w);
}

TEST_F(DesktopSession, WaylandWithXWaylandRunsTheWindowOnX11AndTheAlertAsksToStayOnTop) {
  testing_x::XSession x(/*windowManager=*/false);
  ZANTREL_REQUIRE(x, "no X test session");
  Weston weston(/*xwayland=*/true);
  ZANTREL_REQUIRE(weston, "no Wayland session");
  LogOnFailure westonLog(weston);
  DisplayFor xwayland(weston.XDisplay());  // where the program's windows are, if on X11
  StateRequests requests(weston.XDisplay());
  ASSERT_TRUE(requests.ok()) << "cannot watch " << weston.XDisplay();

  // No QT_QPA_PLATFORM: the runner never passes one on.
  app_ = std::make_unique<ProgramRunner>(run_, weston.SessionEnvironment());
  ASSERT_TRUE(app_->ok()) << app_->reason();
  ASSERT_TRUE(app_->PassWelcome()) << app_->reason() << " on the X server of the Wayland session";
  ASSERT_NE(app_->Window(), 0u);

  fake_->SetDefault(TickerAnswer::PriceText("7"));
  app_->Click(layout::kButton);
  ASSERT_TRUE(fake_->WaitForRequests(1, kLong)) << "no request after Start";
  EXPECT_TRUE(WaitUntil([&] { return requests.AboveRequested(app_->Window(), true); }, kLong))
      << "no request to keep the window on top";
  // Weston's own window manager for X clients knows no on-top state: there
  // the request is all a client can do. Where the window manager knows it,
  // the window is on top.
  const bool supported =
      Shell("xprop -root _NET_SUPPORTED").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  if (supported) {
    EXPECT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << app_->WmState();
  } else {
    std::cout << "the window manager of " << weston.XDisplay()
              << " does not support _NET_WM_STATE_ABOVE; the program asked for it\n";
  }
  EXPECT_TRUE(WaitUntil([&] { return app_->AudioBytes() > 0; }, kLong)) << "no sound";
  EXPECT_TRUE(WaitUntil([&] { return !app_->LogBytes().empty(); }, kLong)) << "no log line";

  app_->Click(layout::kButton);
  EXPECT_TRUE(WaitUntil([&] { return requests.AboveRequested(app_->Window(), false); }, kLong))
      << "Stop did not take the window off the top";
  EXPECT_TRUE(app_->WaitForSoundToStop(kLong)) << "the sound does not stop";
}

TEST_F(DesktopSession, NativeWaylandAlertSoundsLogsAndFlashes) {
  testing_x::XSession x(/*windowManager=*/false, "1024x768x24");
  ZANTREL_REQUIRE(x, "no X test session");
  Weston weston(/*xwayland=*/false);
  ZANTREL_REQUIRE(weston, "no Wayland session");
  LogOnFailure westonLog(weston);

  // The Wayland library's own trace on stderr tells which windows the
  // program made and when the compositor gave one the keyboard.
  std::vector<std::string> env = weston.SessionEnvironment();
  env.push_back("WAYLAND_DEBUG=client");
  app_ = std::make_unique<ProgramRunner>(run_, env);
  ASSERT_TRUE(app_->ok()) << app_->reason();
  auto after = [&](std::size_t from, const std::string& what) {
    return app_->Output().find(what, from);
  };
  // Where the program's trace shows the keyboard's next `event` (".enter(",
  // ".leave(") after `from`.
  auto keyboard = [&](std::size_t from, const char* event) -> std::size_t {
    const std::string out = app_->Output();
    for (std::size_t at = out.find(event, from); at != std::string::npos;
         at = out.find(event, at + 1)) {
      const std::size_t line = out.rfind('\n', at);
      const std::size_t start = line == std::string::npos ? 0 : line + 1;
      // libwayland 1.21 (Debian 12) writes "wl_keyboard@16.enter(", 1.23 (Debian 13)
      // "wl_keyboard#16.enter(".
      const std::string head = out.substr(start, at - start);
      if (head.find("wl_keyboard@") != std::string::npos ||
          head.find("wl_keyboard#") != std::string::npos)
        return at;
    }
    return std::string::npos;
  };
  auto focusAfter = [&](std::size_t from) { return keyboard(from, ".enter("); };
  const std::string boxTitle = "set_title(\"" + Utf8(u8"信息") + "\")";
  const std::string mainTitle = "set_title(\"Zantrel\")";
  std::size_t box = std::string::npos, focus = std::string::npos;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return (box = after(0, boxTitle)) != std::string::npos &&
               (focus = focusAfter(box)) != std::string::npos;
      },
      kLong))
      << "the welcome box did not come up with the keyboard";
  EXPECT_NE(app_->Output().find("running as a native Wayland client"), std::string::npos);

  // The box has the keyboard, and nothing takes it away: one Return.
  weston.Keys("Return");
  std::size_t main = std::string::npos;
  ASSERT_TRUE(
      WaitUntil([&] { return (main = after(focus, mainTitle)) != std::string::npos; }, kLong))
      << "no main window after OK"
      << (keyboard(focus, ".leave(") != std::string::npos ? " (the box lost the keyboard)" : "");
  ASSERT_TRUE(WaitUntil([&] { return focusAfter(main) != std::string::npos; }, kLong))
      << "the main window did not get the keyboard";
  const long idleRed = RedPixels();
  ASSERT_GE(idleRed, 0) << "no screenshot";

  // From the market combo to the button, and Start. Then another client
  // takes the keyboard, so that the alert comes while the user is elsewhere
  // and asks for attention.
  weston.Keys("Tab Tab Tab Tab space");
  ASSERT_TRUE(fake_->WaitForRequests(1, kLong)) << "no request after Start";
  std::size_t left = std::string::npos;
  {
    const std::size_t before = app_->Output().size();
    OtherClient other(weston.SessionEnvironment());
    ASSERT_TRUE(
        WaitUntil([&] { return (left = keyboard(before, ".leave(")) != std::string::npos; }, kLong))
        << "the other client did not take the keyboard";
    fake_->SetDefault(TickerAnswer::PriceText("7"));
    EXPECT_TRUE(WaitUntil([&] { return app_->AudioBytes() > 0; }, kLong)) << "no sound";
    const long played = app_->AudioBytes();
    EXPECT_TRUE(WaitUntil([&] { return app_->AudioBytes() > played; }, kLong))
        << "the sound does not go on";
    EXPECT_TRUE(WaitUntil([&] { return !app_->LogBytes().empty(); }, kLong)) << "no log line";
  }
  // With the other client gone the compositor gives the keyboard back.
  ASSERT_TRUE(WaitUntil([&] { return focusAfter(left) != std::string::npos; }, kLong))
      << "the keyboard did not come back";
  // The rise label (756 pixels) and the price (8,142) flash red.
  auto red = [&] { return RedPixels() > idleRed + 3000; };
  auto plain = [&] { return RedPixels() < idleRed + 300; };
  EXPECT_TRUE(WaitUntil(red, kLong)) << "no red";
  EXPECT_TRUE(WaitUntil(plain, kLong)) << "the labels do not flash";
  EXPECT_TRUE(WaitUntil(red, kLong)) << "the labels do not flash";

  // Stop, from the keyboard: the focus is still on the button.
  weston.Keys("space");
  EXPECT_TRUE(app_->WaitForSoundToStop(kLong)) << "the sound does not stop";
  EXPECT_TRUE(WaitUntil(plain, kLong)) << "a label keeps its alert colour after Stop";
  // What the program said, without the trace: on a compositor without
  // xdg-activation, Qt's word that it could not ask.
  std::istringstream out(app_->Output());
  for (std::string line; std::getline(out, line);) {
    if (!line.starts_with("[") && !line.starts_with(" ")) std::cout << "program: " << line << "\n";
  }
}

}  // namespace
