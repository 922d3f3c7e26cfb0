#pragma once
// A private X server (Xvfb, and openbox where a window manager matters) for
// one test. The test process's DISPLAY points at it while it lives. A tool
// that is not installed makes it missing (ZANTREL_REQUIRE skips); one that
// does not come up in time is a fault, with the reason.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace testing_x {

// Whether the window manager on DISPLAY puts a newly mapped window in a frame
// within `timeout`, trying fresh windows until it does.
bool FramesNewWindows(std::chrono::milliseconds timeout);

inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    pclose(pipe);
  }
  return out;
}

inline bool OnPath(const char* program) {
  return !Shell(std::string("command -v ") + program + " 2>/dev/null").empty();
}

// How long Xvfb and openbox may take to come up: a second or less on an idle
// machine, many more beside two sanitized builds on two cores.
inline constexpr std::chrono::seconds kXStartTimeout{90};

class XSession {
 public:
  // `resources`: X resources (such as "Xft.dpi:\t192") put on the root window
  // before the window manager starts, as a desktop's session does.
  explicit XSession(bool windowManager = true, const char* screen = "1280x1024x24",
                    const char* resources = nullptr) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "xwininfo", "import"}) {
      if (!OnPath(tool)) {
        reason_ = std::string(tool) + " is not installed";
        missing_ = true;
        return;
      }
    }
    if (windowManager && !OnPath("openbox")) {
      reason_ = "openbox is not installed";
      missing_ = true;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      reason_ = "pipe failed";
      return;
    }
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + kXStartTimeout;
    bool ended = false;
    while (!ended && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) > 0) {
        char c[16];
        ssize_t n = read(fds[0], c, sizeof c);
        ended = n <= 0;
        if (n > 0) number.append(c, static_cast<std::size_t>(n));
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      reason_ = ended
                    ? "Xvfb ended before it had a display"
                    : "Xvfb did not start within " + std::to_string(kXStartTimeout.count()) + " s";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
    if (resources) {
      std::string set = "xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER '" +
                        std::string(resources) + "' >/dev/null 2>&1 && echo done";
      if (Shell(set) != "done\n") {
        reason_ = "cannot set the X resources";
        return;
      }
    }
    if (windowManager) {
      wm_ = fork();
      if (wm_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (!WaitFor(
              [] {
                return Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                           .find("window id") != std::string::npos;
              },
              kXStartTimeout)) {
        reason_ = "openbox did not start within " + std::to_string(kXStartTimeout.count()) + " s";
        return;
      }
      // openbox names itself before it takes windows in hand; a window shown
      // in between may never get a frame.
      if (!FramesNewWindows(kXStartTimeout)) {
        reason_ = "openbox did not frame a new window within " +
                  std::to_string(kXStartTimeout.count()) + " s";
        return;
      }
    }
    ok_ = true;
  }

  ~XSession() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  bool ok() const { return ok_; }
  bool missing() const { return missing_; }
  const std::string& reason() const { return reason_; }
  const std::string& display() const { return display_; }
  pid_t windowManager() const { return wm_; }  // -1 when none

  // Polls `done` every 20 ms for up to `timeout`.
  template <class Fn>
  static bool WaitFor(Fn done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  bool ok_ = false;
  bool missing_ = false;
  std::string reason_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

// The visible window whose name is exactly `name`; 0 when none.
inline unsigned long VisibleWindow(const std::string& name) {
  std::string ids = Shell("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
  return ids.empty() ? 0 : std::stoul(ids);
}

// Where a window is: its client area in root coordinates, as xwininfo says
// (-1 where it says nothing), and the frame the window manager states around
// it in _NET_FRAME_EXTENTS (all 0, and `framed` false, while it states none).
struct WindowGeometry {
  int x = -1, y = -1, width = -1, height = -1;
  int left = 0, right = 0, top = 0, bottom = 0;
  bool framed = false;
  int OuterWidth() const { return width + left + right; }
  int OuterHeight() const { return height + top + bottom; }
};
WindowGeometry GeometryOf(unsigned long window);
// Its client area alone (one query less, where the frame does not matter),
// and `client` with the frame as stated now.
WindowGeometry ClientAreaOf(unsigned long window);
WindowGeometry WithFrame(unsigned long window, WindowGeometry client);

// A screenshot of the root window as 8-bit RGB.
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> At(int x, int y) const {
    auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(x)) *
             3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

inline Image Screenshot() {
  std::string ppm = Shell("import -window root -depth 8 ppm:- 2>/dev/null");
  Image image;
  int maxval = 0;
  int consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &maxval, &consumed) !=
          3 ||
      maxval != 255) {
    return {};
  }
  image.rgb = ppm.substr(static_cast<std::size_t>(consumed) + 1);
  if (image.rgb.size() <
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    return {};
  return image;
}

}  // namespace testing_x
