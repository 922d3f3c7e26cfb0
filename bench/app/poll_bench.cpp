// The poll path of the real, unmodified program, end to end: the program
// polls a fake exchange over HTTPS (inside a private network and mount
// namespace, under the real host name) at its own one-second period, on a
// private Xvfb + openbox. Prints what one poll costs (CPU of the process and
// of each thread, context switches), memory after a number of polls, how long
// the alert takes to show after the crossing answer, how long Stop takes in
// each phase, and the CPU of an idle window. Not a test: nothing is asserted.
//
//   poll_bench [--polls=N] [--stops=N] [--long] [--live]
//
// --polls   measured polls after a warm-up (default 60)
// --stops   Stop clicks per phase (default 10)
// --long    also polls on to 600 and reads the memory again (ten minutes)
// --live    the old ticker host does not resolve: the program polls the
//           exchange's current API (the fake serves it too)

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XSession.h"
#include "tests/support/Xcb.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
  std::size_t n = 0;
  double median = 0, min = 0, max = 0;
};

Summary Summarise(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

void Print(const char* what, const std::vector<double>& values, const char* unit) {
  Summary s = Summarise(values);
  std::printf("  %-48s median %9.3f %s  (min %.3f, max %.3f, n=%zu)\n", what, s.median, unit, s.min,
              s.max, s.n);
}

// --- /proc ------------------------------------------------------------------

struct ThreadSample {
  std::string comm;
  double cpuMs = 0;      // on CPU since the thread started
  long switches = 0;     // voluntary + involuntary
  long involuntary = 0;  // preempted: what the machine's load adds
};
using Threads = std::map<pid_t, ThreadSample>;

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

long StatusField(const std::string& path, const char* name) {
  std::ifstream in(path);
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0) return std::atol(line.c_str() + n);
  }
  return 0;
}

Threads ThreadsOf(pid_t pid) {
  Threads out;
  std::error_code ec;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string dir = entry.path().string();
    ThreadSample t;
    t.comm = ReadLine(dir + "/comm");
    t.cpuMs = std::atof(ReadLine(dir + "/schedstat").c_str()) / 1e6;
    t.involuntary = StatusField(dir + "/status", "nonvoluntary_ctxt_switches:");
    t.switches = StatusField(dir + "/status", "voluntary_ctxt_switches:") + t.involuntary;
    if (!t.comm.empty()) out[std::stoi(entry.path().filename().string())] = t;
  }
  return out;
}

// CPU of the whole process, threads that have ended included.
double ProcessCpuMs(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Memory {
  double rssMb = 0, privateMb = 0, dirtyMb = 0;
};
Memory MemoryOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  Memory m;
  m.rssMb = static_cast<double>(StatusField(path, "Rss:")) / 1024;
  const long dirty = StatusField(path, "Private_Dirty:");
  m.privateMb = static_cast<double>(StatusField(path, "Private_Clean:") + dirty) / 1024;
  m.dirtyMb = static_cast<double>(dirty) / 1024;
  return m;
}

bool TaskAlive(pid_t pid, pid_t tid) {
  return access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), F_OK) ==
         0;
}

// --- X ----------------------------------------------------------------------

// _NET_WM_STATE_ABOVE read straight from the X server: a round trip, no
// process started, so it can be polled every fraction of a millisecond.
class XState {
 public:
  XState() : c_(xcb_connect(nullptr, nullptr)) {
    state_ = Atom("_NET_WM_STATE");
    above_ = Atom("_NET_WM_STATE_ABOVE");
  }
  ~XState() { xcb_disconnect(c_); }
  bool Above(unsigned long window) {
    auto* r = xcb_get_property_reply(
        c_,
        xcb_get_property(c_, 0, static_cast<xcb_window_t>(window), state_, XCB_ATOM_ATOM, 0, 64),
        nullptr);
    if (!r) return false;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
    const int n = xcb_get_property_value_length(r) / 4;
    const bool found = std::find(atoms, atoms + n, above_) != atoms + n;
    std::free(r);
    return found;
  }
  // A left click at client coordinates of `window` through the XTEST
  // extension; returns once the X server has taken the release, so the time
  // after it is the moment the program can see the click.
  void Click(unsigned long window, int x, int y) {
    testing_support::FakeClick(c_, static_cast<xcb_window_t>(window), x, y);
  }
  // The window is still there and mapped.
  bool Exists(unsigned long window) {
    auto* a = xcb_get_window_attributes_reply(
        c_, xcb_get_window_attributes(c_, static_cast<xcb_window_t>(window)), nullptr);
    const bool mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(a);
    return mapped;
  }

 private:
  xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  xcb_atom_t Atom(const char* name) { return testing_support::InternAtom(c_, name); }
  xcb_connection_t* c_;
  xcb_atom_t state_, above_;
};

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// --- The run ----------------------------------------------------------------

class Bench {
 public:
  Bench(FakeExchange& fake, ProgramRunner& app, XState& x)
      : fake_(fake), app_(app), x_(x), pid_(app.Pid()) {}

  // Start, and the worker's thread: the "worker" that appeared with this
  // Start (an ended one may still be on its way out).
  bool Start() {
    const Threads before = ThreadsOf(pid_);
    const std::size_t n = fake_.RequestCount();
    app_.Click(layout::kButton);
    if (!fake_.WaitForRequests(n + 1, 30s)) return false;
    worker_ = 0;
    for (const auto& [tid, t] : ThreadsOf(pid_)) {
      if (!before.count(tid) && t.comm == "worker") worker_ = tid;
    }
    return worker_ != 0;
  }

  // Waits for the next poll's answer and returns its index.
  std::size_t NextAnswer() {
    const std::size_t n = fake_.RequestCount();
    fake_.WaitForRequests(n + 1, 30s);
    fake_.WaitForAnswer(n, 30s);
    return n;
  }

  struct StopTimes {
    double workerGoneMs = -1;  // from the click to the worker's thread gone
    double alsoMs = -1;        // from the click to `also` holding
    double lastRequestMs = 0;  // the last request's arrival, from the click
    std::size_t after = 0;     // requests that arrived after the click
  };
  // Clicks Stop, then watches the worker's thread (and `also`, if given).
  StopTimes Stop(const std::function<bool()>& also = {}) {
    StopTimes s;
    x_.Click(app_.Window(), layout::kButton.x + layout::kButton.width / 2,
             layout::kButton.y + layout::kButton.height / 2);
    const auto clicked = Clock::now();
    const auto until = clicked + 20s;
    while ((s.workerGoneMs < 0 || (also && s.alsoMs < 0)) && Clock::now() < until) {
      if (s.workerGoneMs < 0 && !TaskAlive(pid_, worker_))
        s.workerGoneMs = Ms(Clock::now() - clicked);
      if (also && s.alsoMs < 0 && also()) s.alsoMs = Ms(Clock::now() - clicked);
      usleep(200);
    }
    std::this_thread::sleep_for(3s);
    const std::size_t n = fake_.RequestCount();
    if (n > 0) s.lastRequestMs = Ms(fake_.Request(n - 1).arrived - clicked);
    s.after = fake_.RequestsAfter(clicked);
    return s;
  }

  pid_t Worker() const { return worker_; }

 private:
  FakeExchange& fake_;
  ProgramRunner& app_;
  XState& x_;
  pid_t pid_;
  pid_t worker_ = 0;
};

// CPU of the process per second over `seconds`, and of each thread that
// used any.
void PrintCpuPerSecond(const char* what, pid_t pid, std::chrono::seconds seconds) {
  const double cpu = ProcessCpuMs(pid);
  const Threads before = ThreadsOf(pid);
  const auto from = Clock::now();
  std::this_thread::sleep_for(seconds);
  const double elapsed = Ms(Clock::now() - from) / 1000;
  std::printf("  %-48s %9.3f ms/s\n", what, (ProcessCpuMs(pid) - cpu) / elapsed);
  for (const auto& [tid, t] : ThreadsOf(pid)) {
    auto old = before.find(tid);
    if (old == before.end() || t.cpuMs == old->second.cpuMs) continue;
    std::printf("    %-46s %9.3f ms/s, %.1f switches/s\n",
                (std::to_string(tid) + " " + t.comm).c_str(),
                (t.cpuMs - old->second.cpuMs) / elapsed,
                static_cast<double>(t.switches - old->second.switches) / elapsed);
  }
}

struct Options {
  int polls = 60;
  int stops = 10;
  bool long600 = false;
  bool live = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--polls=", 0) == 0) o.polls = std::max(10, std::atoi(a.c_str() + 8));
    if (a.rfind("--stops=", 0) == 0) o.stops = std::max(1, std::atoi(a.c_str() + 8));
    if (a == "--long") o.long600 = true;
    if (a == "--live") o.live = true;
  }
  return o;
}

int Run(const Options& o) {
  testing_x::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "no X session: %s\n", x.reason().c_str());
    return 1;
  }
  const char* run = std::getenv("ZANTREL_RUN_DIR");
  if (!run) {
    std::fprintf(stderr, "ZANTREL_RUN_DIR must name the built program's directory\n");
    return 1;
  }
  FakeExchange fake;
  std::string error;
  const std::vector<std::string> hosts = o.live ? std::vector<std::string>{FakeExchange::kLiveHost}
                                                : std::vector<std::string>{FakeExchange::kHost};
  if (!RouteToLoopback(hosts, fake.CaPem(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  fake.SetDefault(TickerAnswer::PriceText("6.5"));
  fake.SetLiveDefault(TickerAnswer::PriceText("6.5"));
  // The ticker answers the program asks for next, on the path it polls.
  const auto queue = [&](const TickerAnswer& a) { o.live ? fake.QueueLive(a) : fake.Queue(a); };
  std::printf("Path: %s\n\n",
              o.live ? "the current API (old host does not resolve)" : "the old ticker service");
  ProgramRunner app(run);
  if (!app.ok() || !app.PassWelcome()) {
    std::fprintf(stderr, "the program did not come up: %s\n", app.reason().c_str());
    return 1;
  }
  const pid_t pid = app.Pid();
  XState xstate;
  Bench bench(fake, app, xstate);
  std::this_thread::sleep_for(2s);  // let start-up settle

  std::printf("Idle window (no worker), CPU of the process:\n");
  // The market box has a text field too: only the button takes the focus
  // without a blinking caret. Tab goes there from the fall-to box.
  app.Click(layout::kFallEdit);
  app.Keys("Tab");
  PrintCpuPerSecond("focus on the button (no caret)", pid, 10s);
  app.Click(layout::kPairEdit);  // caret blinking
  PrintCpuPerSecond("focus in the pair box (blinking caret)", pid, 10s);
  const Memory idleMemory = MemoryOf(pid);

  // A first run makes whatever the network side keeps for the process.
  if (!bench.Start()) {
    std::fprintf(stderr, "no request after Start\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) bench.NextAnswer();
  bench.Stop();

  // Steady polling.
  if (!bench.Start()) return 1;
  const std::size_t first = fake.RequestCount() - 1;
  for (int i = 0; i < 5; ++i) bench.NextAnswer();  // warm-up
  std::vector<double> processCpu, switches, involuntary, between, period;
  std::map<pid_t, std::vector<double>> threadCpu;
  std::map<pid_t, std::string> names;
  std::optional<Memory> at10, atN, at600;
  double cpuBefore = 0;
  Threads before;
  const int total = o.long600 ? std::max(o.polls, 600) : o.polls;
  for (int i = 0; i < total; ++i) {
    const std::size_t k = bench.NextAnswer();
    const auto answered = fake.Request(k).answered;
    if (k > first + 1) period.push_back(Ms(fake.Request(k).arrived - fake.Request(k - 1).arrived));
    // Between two polls: from 100 ms after the answer to 900 ms after it.
    std::this_thread::sleep_until(answered + 100ms);
    const double quietFrom = ProcessCpuMs(pid);
    std::this_thread::sleep_until(answered + 900ms);
    between.push_back((ProcessCpuMs(pid) - quietFrom) / 0.8);
    // Per poll: from 900 ms after one answer to 900 ms after the next.
    if (i <= o.polls) {
      const double cpu = ProcessCpuMs(pid);
      const Threads now = ThreadsOf(pid);
      if (i > 0) processCpu.push_back(cpu - cpuBefore);
      long sw = 0, inv = 0;
      for (const auto& [tid, t] : now) {
        auto old = before.find(tid);
        if (i == 0 || old == before.end()) continue;
        sw += t.switches - old->second.switches;
        inv += t.involuntary - old->second.involuntary;
        threadCpu[tid].push_back(t.cpuMs - old->second.cpuMs);
        names[tid] = t.comm;
      }
      if (i > 0) switches.push_back(static_cast<double>(sw));
      if (i > 0) involuntary.push_back(static_cast<double>(inv));
      cpuBefore = cpu;
      before = now;
    }
    const std::size_t polls = k - first + 1;
    if (polls == 10) at10 = MemoryOf(pid);
    if (polls == static_cast<std::size_t>(o.polls) + 6) atN = MemoryOf(pid);
    if (polls == 600) at600 = MemoryOf(pid);
  }

  std::printf("\nSteady polling, %d polls after 5 of warm-up, per poll:\n", o.polls);
  Print("request to request", period, "ms");
  Print("CPU of the process", processCpu, "ms");
  Print("context switches (all threads)", switches, "");
  Print("... of them involuntary (preempted)", involuntary, "");
  Print("CPU between polls (answer +100 ms to +900 ms)", between, "ms/s");
  std::printf("  CPU per poll by thread:\n");
  for (const auto& [tid, values] : threadCpu) {
    std::string role = names[tid];
    if (tid == pid)
      role += " (main: window thread)";
    else if (tid == bench.Worker())
      role += " (worker: the thread of this Start)";
    Print(("    " + std::to_string(tid) + " " + role).c_str(), values, "ms");
  }
  // Private_Clean counts library pages that no other process maps at the
  // moment, so it moves with what else runs on the machine; Private_Dirty is
  // the program's own writing (heap, stacks).
  std::printf("\nMemory (RSS / private = clean + dirty / private dirty):\n");
  auto memory = [](const std::string& what, const Memory& m) {
    std::printf("  %-48s %7.1f MB / %7.1f MB / %7.1f MB\n", what.c_str(), m.rssMb, m.privateMb,
                m.dirtyMb);
  };
  memory("idle window, before any Start", idleMemory);
  if (at10) memory("after 10 polls", *at10);
  if (atN) memory("after " + std::to_string(o.polls + 6) + " polls", *atN);
  if (at600) memory("after 600 polls", *at600);

  // Stop in each phase; the alert runs also give the alert's latencies.
  std::vector<double> toTop, toLog, toSound;
  std::map<std::string, std::vector<double>> gone, last;
  std::map<std::string, std::size_t> late;
  std::vector<double> boxGone;
  const std::string log = app.RunDir() + "/Warning.txt";
  const std::string audio = app.RunDir() + "/audio.raw";
  auto record = [&](const std::string& phase, const Bench::StopTimes& s) {
    if (s.workerGoneMs >= 0) gone[phase].push_back(s.workerGoneMs);
    last[phase].push_back(s.lastRequestMs);
    late[phase] += s.after;
  };
  for (int i = 0; i < o.stops; ++i) {
    // In the one-second wait, half way through.
    bench.NextAnswer();
    std::this_thread::sleep_for(500ms);
    record("in the delay", bench.Stop());

    // Mid-request: the answer never comes.
    if (!bench.Start()) return 1;
    bench.NextAnswer();
    queue(TickerAnswer::Stall());
    WaitUntil([&] { return fake.StalledNow() == 1; }, 30s);
    record("mid-request (stalled answer)", bench.Stop());
    fake.ReleaseStalled();

    // The alert: from the crossing answer to the window on top, the log line
    // and the sound, then Stop while the labels flash.
    if (!bench.Start()) return 1;
    bench.NextAnswer();
    const long logSize = FileSize(log);
    std::filesystem::remove(audio);  // the last alert's sound
    queue(TickerAnswer::PriceText("7"));
    const std::size_t crossing = fake.RequestCount();
    std::optional<Clock::time_point> top, logged, sound;
    const auto until = Clock::now() + 30s;
    while ((!top || !logged || !sound) && Clock::now() < until) {
      if (!top && xstate.Above(app.Window())) top = Clock::now();
      if (!logged && FileSize(log) > logSize) logged = Clock::now();
      if (!sound && FileSize(audio) > 0) sound = Clock::now();
      usleep(200);
    }
    if (fake.WaitForAnswer(crossing, 5s)) {
      const auto answered = fake.Request(crossing).answered;
      if (top) toTop.push_back(Ms(*top - answered));
      if (logged) toLog.push_back(Ms(*logged - answered));
      if (sound) toSound.push_back(Ms(*sound - answered));
    }
    std::this_thread::sleep_for(1500ms);
    record("during the alert", bench.Stop());

    // The error box: moved off the window, then Stop on the window.
    if (!bench.Start()) return 1;
    bench.NextAnswer();
    queue(TickerAnswer::Error());
    // A futures contract the exchange does not know is looked up once more.
    if (o.live) queue(TickerAnswer::Error());
    unsigned long box = 0;
    WaitUntil([&] { return (box = WindowNamed(kErrorBoxName)) != 0; }, 30s);
    testing_x::Shell("xdotool windowmove " + std::to_string(box) + " 0 0");
    std::this_thread::sleep_for(300ms);
    const auto times = bench.Stop([&] { return !xstate.Exists(box); });
    record("error box open", times);
    if (times.alsoMs >= 0) boxGone.push_back(times.alsoMs);
    if (WindowNamed(kErrorBoxName) != 0) {
      PressKeys(WindowNamed(kErrorBoxName), "Return");
      std::printf("  (error box still open after Stop, closed with OK)\n");
    }
    if (!bench.Start()) return 1;
  }

  std::printf("\nAlert, from the crossing answer written by the fake:\n");
  Print("to the window on top (_NET_WM_STATE_ABOVE)", toTop, "ms");
  Print("to the line in Warning.txt", toLog, "ms");
  Print("to the first sound bytes", toSound, "ms");

  std::printf(
      "\nStop, from the click (XTEST release taken by the server) to the worker's thread "
      "gone:\n");
  for (const auto& [phase, values] : gone) Print(phase.c_str(), values, "ms");
  Print("error box gone", boxGone, "ms");
  std::printf("  last request's arrival relative to the click (negative: before it):\n");
  for (const auto& [phase, values] : last) {
    Summary s = Summarise(values);
    std::printf("  %-48s max %9.3f ms; requests after the click: %zu\n", phase.c_str(), s.max,
                late[phase]);
  }

  std::printf("\nIdle window after the runs:\n");
  bench.Stop();
  app.Click(layout::kPairEdit);
  PrintCpuPerSecond("focus in the pair box (blinking caret)", pid, 10s);
  app.Click(layout::kFallEdit);
  app.Keys("Tab");
  PrintCpuPerSecond("focus on the button (no caret)", pid, 10s);

  app.Keys("Escape");
  const int status = app.WaitExit(30s);
  std::printf("\nExit status after Esc: %d\n", status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread.
  if (!EnterSandbox()) {
    std::fprintf(stderr, "cannot run: %s\n", SandboxReason().c_str());
    return 1;
  }
  const Options options = Parse(argc, argv);
  return Run(options);
}
