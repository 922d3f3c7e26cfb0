// Start-up of the real program under a private Xvfb + openbox: time from
// launch until the welcome box is mapped, from OK until the main window is
// mapped, and the idle resident memory with the window up.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Proc.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"
#include "tests/support/Xcb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds one xcb connection to the display named by DISPLAY, with the root window and three atoms
// looked up once here, so that Mapped() does no interning while it is polled.
class X {
 public:
  X() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    clients_ = Atom("_NET_CLIENT_LIST");
    name_ = Atom("_NET_WM_NAME");
    utf8_ = Atom("UTF8_STRING");
  }
  ~X() { xcb_disconnect(c_); }

  // A viewable managed window with this exact name.
  bool Mapped(const std::string& wanted) {
    // Reads the window manager's client list from the root window: at most 1024 window ids,
    // because the length argument counts 32-bit units. If there is no reply, nothing counts as
    // mapped.
    auto* list = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, clients_, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    if (!list) return false;
    bool found = false;
    auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(list));
    // The value length is in bytes and each window id takes 4, so for example 40 bytes gives 10
    // windows.
    int n = xcb_get_property_value_length(list) / 4;
    for (int i = 0; i < n && !found; ++i) {
      // Reads each client's _NET_WM_NAME as UTF8_STRING. The loop stops at the first window whose
      // name matches and whose attributes were checked.
      auto* name = xcb_get_property_reply(c_, xcb_get_property(c_, 0, ids[i], name_, utf8_, 0, 256),
                                          nullptr);
      if (name) {
        std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                         static_cast<std::size_t>(xcb_get_property_value_length(name)));
        std::free(name);
        if (text == wanted) {
          auto* attrs =
              xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, ids[i]), nullptr);
          // A listed window counts only while viewable, and a failed attributes reply counts as
          // not mapped.
          found = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(attrs);
        }
      }
    }
    std::free(list);
    return found;
  }

 private:
  xcb_atom_t Atom(const char* name) { return testing_support::InternAtom(c_, name); }
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t clients_, name_, utf8_;
};

// Waits (polling every 0.5 ms) until `name` is mapped; the time it took.
std::optional<double> WaitMapped(X& x, const std::string& name, Clock::time_point from) {
  // The 20 s limit is measured from `from`, not from this call, so time spent before the call uses
  // up part of it too.
  auto deadline = from + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (x.Mapped(name)) return std::chrono::duration<double>(Clock::now() - from).count();
    usleep(500);
  }
  return std::nullopt;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // For an odd count this is the middle value: {3,1,2} sorts to {1,2,3}, giving v[1] = 2. For an
  // even count it averages the middle two: {4,1,3,2} gives (2+3)/2 = 2.5. An empty vector gives 0.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_Startup(benchmark::State& state) {
  // The session is static, so it is set up once and reused by every run of this benchmark.
  static testing_x::XSession session;
  if (!session.ok()) {
    state.SkipWithError(("no X session: " + session.reason()).c_str());
    return;
  }
  const char* run = std::getenv("ZANTREL_RUN_DIR");
  std::string exe = std::string(run ? run : ".") + "/zantrel";
  X x;
  std::vector<double> box, window, rss;
  for (auto _ : state) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      // If exec fails, the child exits with 127. The parent then finds no window and gives up
      // after the 20 s wait.
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto boxTime = WaitMapped(x, testing_support::Utf8(u8"信息"), start);
    auto okAt = Clock::now();  // includes starting xdotool (a few ms)
    testing_x::Shell("xdotool key Return");
    auto windowTime = WaitMapped(x, "Zantrel", okAt);
    // With UseManualTime, the reported time is the box time alone. It is set to 0 before a failed
    // launch is skipped.
    state.SetIterationTime(boxTime.value_or(0));
    // The child is killed and reaped before returning, so a failed launch leaves no process
    // running.
    if (!boxTime || !windowTime) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the program did not show its windows");
      return;
    }
    usleep(1000 * 1000);  // idle
    box.push_back(*boxTime);
    window.push_back(*windowTime);
    // The value read here is divided by 1024 at the end to give idle_rss_MB.
    rss.push_back(static_cast<double>(testing_support::StatusField(pid, "VmRSS:")));
    testing_x::Shell("xdotool key Escape");
    int status = 0;
    // Escape should end the program. Its exit is awaited for up to 500 × 10 ms = 5 s, and after
    // that SIGKILL and a blocking wait make sure it is gone before the next launch.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Medians of the launches: one launch slowed by another process on the
  // machine does not move them.
  state.counters["box_ms"] = 1000 * Median(box);
  state.counters["ok_to_window_ms"] = 1000 * Median(window);
  state.counters["idle_rss_MB"] = Median(rss) / 1024;
}
BENCHMARK(BM_Startup)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
