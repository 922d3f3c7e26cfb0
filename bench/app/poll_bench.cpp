// The poll path of the real, unmodified program, end to end: the program
// polls a fake exchange over HTTPS (inside a private network and mount
// namespace, under the real host name) at its own one-second period, on a
// private Xvfb + openbox. Prints what one poll costs (CPU of the process and
// of each thread, context switches), memory after a number of polls, how long
// the alert takes to show after the crossing answer, how long Stop takes in
// each phase, and the CPU of an idle window. Beside the program, in the same
// seconds and measured the same way: a C loop on one kept-alive libcurl easy
// handle (the floor) and a Python requests.Session client. Not a test:
// nothing is asserted.
//
//   poll_bench [--polls=N] [--stops=N] [--long] [--live] [--same-ms]
//
// --polls   measured polls after a warm-up (default 60)
// --stops   Stop clicks per phase (default 10, 0 for none)
// --long    also polls on to 600 and reads the memory again (ten minutes)
// --live    the old ticker host does not resolve: the program polls the
//           exchange's current API (the fake serves it too)
// --same-ms the peers' requests in the same millisecond as the program's
//           (by default each peer polls at its own point of the program's
//           second, so that no two requests meet): at each request of the
//           program the bench tells each peer when to send its next one

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeExchange.h"
#include "tests/support/Proc.h"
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
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// --- The program's Start and Stop -------------------------------------------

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

// --- Polling, measured the same way for every client --------------------------

// What one client's polling cost, poll by poll, from /proc.
struct PollFigures {
  std::vector<double> period;               // request to request, ms
  std::vector<Clock::time_point> arrivals;  // of the measured requests
  std::vector<double> cpu;                  // CPU of the process per poll, ms
  std::vector<double> switches;             // context switches per poll, all threads
  std::vector<double> involuntary;          // ... of them preempted
  std::vector<double> faults;               // minor page faults of the process per poll
  std::vector<double> between;              // CPU from answer +100 ms to +900 ms, ms/s
  std::map<pid_t, std::vector<double>> threadCpu;
  std::map<pid_t, std::string> names;
  std::optional<Memory> at10, atN, at600;
};

// One client of the fake: a process, and which requests are its own.
struct Client {
  std::string name;
  pid_t pid;
  std::function<bool(const TickerRequest&)> owns;
  int total;                        // answers to follow, warm-up not counted
  std::function<void()> done = {};  // called once its answers are followed
};

// Whose request it is, by the User-Agent the peers send.
constexpr const char* kFloorAgent = "poll_floor";
constexpr const char* kPythonAgent = "python-requests";
bool SentBy(const TickerRequest& r, const std::string& agent) {
  for (const auto& line : r.headerLines) {
    if (line.rfind("User-Agent: " + agent, 0) == 0) return true;
  }
  return false;
}

// Follows the polls of every client in the same seconds: each client's
// requests are told apart by who sent them, and each client is sampled from
// /proc 100 ms and 900 ms after each of its own answers, so each sample spans
// exactly one of its requests whatever the others do. Of a client's `total`
// answers after a warm-up of `warmUp`, the first `measured` count per poll;
// memory after 10 polls, after the measured ones, and after 600. `seen` is
// told of each new request and whose it is, as it is found.
std::vector<PollFigures> MeasureTogether(
    FakeExchange& fake, std::vector<Client>& clients, int warmUp, int measured,
    const std::function<void(std::size_t client, const TickerRequest&)>& seen = {}) {
  struct State {
    std::deque<std::size_t> unanswered;  // its requests not yet answered
    std::size_t lastRequest = SIZE_MAX;
    int seen = 0;  // answers, warm-up included
    std::optional<Clock::time_point> quietAt, sampleAt;
    double quietFrom = 0, cpuBefore = 0;
    long faultsBefore = 0;
    Threads before;
    bool finished = false;
  };
  std::vector<PollFigures> figures(clients.size());
  std::vector<State> states(clients.size());
  std::size_t scanned = fake.RequestCount();
  auto lastProgress = Clock::now();
  for (;;) {
    bool all = true;
    for (const State& s : states) all = all && s.finished;
    if (all) break;
    if (Clock::now() - lastProgress > 30s) {
      std::fprintf(stderr, "no poll for 30 s: measuring stopped; not followed to the end:");
      for (std::size_t c = 0; c < clients.size(); ++c) {
        if (!states[c].finished) std::fprintf(stderr, " %s", clients[c].name.c_str());
      }
      std::fprintf(stderr, "\n");
      break;
    }
    // New requests, each to the client that sent it.
    for (const std::size_t n = fake.RequestCount(); scanned < n; ++scanned) {
      const TickerRequest r = fake.Request(scanned);
      for (std::size_t c = 0; c < clients.size(); ++c) {
        if (!clients[c].owns(r)) continue;
        states[c].unanswered.push_back(scanned);
        if (seen) seen(c, r);
        break;
      }
    }
    // Answers: the samples of that poll are due at +100 ms and +900 ms.
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& t) {
      if (t && (!next || *t < *next)) next = *t;
    };
    for (std::size_t c = 0; c < clients.size(); ++c) {
      State& s = states[c];
      while (!s.unanswered.empty() && !s.sampleAt &&
             fake.WaitForAnswer(s.unanswered.front(), 0ms)) {
        const std::size_t k = s.unanswered.front();
        s.unanswered.pop_front();
        if (s.finished) continue;
        const TickerRequest r = fake.Request(k);
        lastProgress = Clock::now();
        if (++s.seen <= warmUp) {
          s.lastRequest = k;
          continue;
        }
        if (s.lastRequest != SIZE_MAX)
          figures[c].period.push_back(Ms(r.arrived - fake.Request(s.lastRequest).arrived));
        s.lastRequest = k;
        figures[c].arrivals.push_back(r.arrived);
        s.quietAt = r.answered + 100ms;
        s.sampleAt = r.answered + 900ms;
      }
      consider(s.quietAt);
      consider(s.sampleAt);
    }
    // The samples that are due.
    const auto now = Clock::now();
    bool sampled = false;
    for (std::size_t c = 0; c < clients.size(); ++c) {
      State& s = states[c];
      PollFigures& f = figures[c];
      const pid_t pid = clients[c].pid;
      if (s.quietAt && *s.quietAt <= now) {
        s.quietFrom = ProcessCpuMs(pid);
        s.quietAt.reset();
        sampled = true;
      }
      if (s.sampleAt && *s.sampleAt <= now && !s.quietAt) {
        s.sampleAt.reset();
        sampled = true;
        const double cpu = ProcessCpuMs(pid);
        const long faults = MinorFaults(pid);
        f.between.push_back((cpu - s.quietFrom) / 0.8);
        const int i = s.seen - warmUp - 1;  // this poll, from 0
        if (i <= measured) {
          const Threads threads = ThreadsOf(pid);
          if (i > 0) {
            f.cpu.push_back(cpu - s.cpuBefore);
            f.faults.push_back(static_cast<double>(faults - s.faultsBefore));
            long sw = 0, inv = 0;
            for (const auto& [tid, t] : threads) {
              auto old = s.before.find(tid);
              if (old == s.before.end()) continue;
              sw += t.switches - old->second.switches;
              inv += t.involuntary - old->second.involuntary;
              f.threadCpu[tid].push_back(t.cpuMs - old->second.cpuMs);
              f.names[tid] = t.comm;
            }
            f.switches.push_back(static_cast<double>(sw));
            f.involuntary.push_back(static_cast<double>(inv));
          }
          s.cpuBefore = cpu;
          s.faultsBefore = faults;
          s.before = threads;
        }
        const int polls = s.seen;
        if (polls == 10) f.at10 = MemoryOf(pid);
        if (polls == warmUp + measured + 1) f.atN = MemoryOf(pid);
        if (polls == 600) f.at600 = MemoryOf(pid);
        if (i + 1 >= clients[c].total) {
          s.finished = true;
          if (clients[c].done) clients[c].done();
        }
      }
    }
    if (sampled) continue;
    // An answer is found by its time stamp, so looking every 20 ms loses
    // nothing: the first sample after it is due 100 ms later.
    std::this_thread::sleep_until(next ? std::min(*next, now + 20ms) : now + 20ms);
  }
  return figures;
}

void PrintMemory(const std::string& what, const Memory& m) {
  std::printf("  %-48s %7.1f MB / %7.1f MB / %7.1f MB\n", what.c_str(), m.rssMb, m.privateMb,
              m.dirtyMb);
}

// `roles` names threads beyond their own names (the window thread, the worker).
void PrintPollFigures(const PollFigures& f, const std::map<pid_t, std::string>& roles) {
  Print("request to request", f.period, "ms");
  Print("CPU of the process", f.cpu, "ms");
  Print("context switches (all threads)", f.switches, "");
  Print("... of them involuntary (preempted)", f.involuntary, "");
  Print("minor page faults (pages touched anew)", f.faults, "");
  Print("CPU between polls (answer +100 ms to +900 ms)", f.between, "ms/s");
  std::printf("  CPU per poll by thread:\n");
  for (const auto& [tid, values] : f.threadCpu) {
    std::string name = f.names.at(tid);
    if (auto role = roles.find(tid); role != roles.end()) name += " (" + role->second + ")";
    Print(("    " + std::to_string(tid) + " " + name).c_str(), values, "ms");
  }
  std::printf("  Memory (RSS / private = clean + dirty / private dirty):\n");
  if (f.at10) PrintMemory("after 10 polls", *f.at10);
  if (f.atN) PrintMemory("after the measured polls", *f.atN);
  if (f.at600) PrintMemory("after 600 polls", *f.at600);
}

// --- The peers: other clients polling the same fake -------------------------

// A process of ours polling the fake at one request a second until ended.
// A steered one is given the time of each request on its standard input.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv, bool steered = false) {
    int ends[2] = {-1, -1};
    if (steered && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      std::fprintf(stderr, "socketpair: %s\n", std::strerror(errno));
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (ends[1] >= 0) dup2(ends[1], 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
      _exit(127);
    }
    if (ends[1] >= 0) close(ends[1]);
    times_ = ends[0];
  }
  ~Peer() {
    if (times_ >= 0) close(times_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  pid_t Pid() const { return pid_; }

  // A steered peer's next request goes at `t` (steady_clock is
  // CLOCK_MONOTONIC, which the peers sleep on).
  void At(Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    const std::string line = std::to_string(ns.count()) + "\n";
    if (times_ >= 0) send(times_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  pid_t pid_ = -1;
  int times_ = -1;  // our end of a steered peer's standard input
};

// Puts the peers' requests in the millisecond of the program's. The program
// waits one second after each poll, so its period is a second and the length
// of a poll (some 1000.8 ms) and its phase moves; no fixed schedule keeps up
// with it. So at each request of the program the next one is foreseen, one
// period on (the median of its last periods), and each peer is told to send
// its own that much earlier than the time the program's is due as the peer's
// requests have lately come after the times it was given (its wake-up, the
// making of its request, the way to the fake).
class SameMs {
 public:
  // `program`: arrivals of the program's requests so far; `tell(peer, t)`:
  // peer `peer` (from 0) is to send its next request at `t`. Each peer is
  // told its first time at once, from the last of `program`.
  SameMs(const std::vector<Clock::time_point>& program, std::size_t peers,
         std::function<void(std::size_t, Clock::time_point)> tell)
      : tell_(std::move(tell)), given_(peers), lateness_(peers) {
    for (std::size_t i = 0; i < program.size(); ++i) Program(program[i], i + 1 == program.size());
  }

  // A request of client `c`: 0 the program, then the peers.
  void Seen(std::size_t c, const TickerRequest& r) {
    if (c == 0) {
      Program(r.arrived, true);
      return;
    }
    auto& given = given_.at(c - 1);
    if (given.empty()) return;
    Keep(lateness_[c - 1], Ms(r.arrived - given.front()), 5);
    given.pop_front();
  }

 private:
  static void Keep(std::deque<double>& d, double v, std::size_t n) {
    d.push_back(v);
    if (d.size() > n) d.pop_front();
  }
  static double MedianOf(const std::deque<double>& d, double otherwise) {
    if (d.empty()) return otherwise;
    std::vector<double> v(d.begin(), d.end());
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  // A request of the program; `tell`: the peers are told their next time.
  void Program(Clock::time_point t, bool tell) {
    // A poll's period only: not the contract list's request before the
    // first ticker of a Start.
    if (last_) {
      const double period = Ms(t - *last_);
      if (period > 950 && period < 1050) Keep(periods_, period, 9);
    }
    last_ = t;
    if (!tell) return;
    const double period = MedianOf(periods_, 1000.8);
    const auto due = t + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double, std::milli>(period));
    for (std::size_t p = 0; p < given_.size(); ++p) {
      const auto at =
          due - std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>(MedianOf(lateness_[p], 0)));
      given_[p].push_back(at);
      tell_(p, at);
    }
  }

  std::function<void(std::size_t, Clock::time_point)> tell_;
  std::optional<Clock::time_point> last_;
  std::deque<double> periods_;                        // the program's latest, ms
  std::vector<std::deque<Clock::time_point>> given_;  // times told, not yet used
  std::vector<std::deque<double>> lateness_;          // request after its time, ms
};

std::string OwnDirectory() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

double Median(const std::vector<double>& v) { return Summarise(v).median; }

// Each of a peer's requests against the program's nearest to it: how far
// after it (negative: before), ms.
std::vector<double> NearestOffsets(const PollFigures& program, const PollFigures& peer) {
  std::vector<double> offsets;
  const auto& p = program.arrivals;
  for (const auto& t : peer.arrivals) {
    auto after = std::lower_bound(p.begin(), p.end(), t);
    std::optional<double> best;
    if (after != p.end()) best = Ms(t - *after);
    if (after != p.begin()) {
      const double before = Ms(t - *std::prev(after));
      if (!best || before < -*best) best = before;
    }
    if (best) offsets.push_back(*best);
  }
  return offsets;
}

// How far after the program's requests a peer's came (median, ms).
double OffsetFrom(const PollFigures& program, const PollFigures& peer) {
  std::vector<double> offsets;
  for (const auto& t : peer.arrivals) {
    auto after = std::upper_bound(program.arrivals.begin(), program.arrivals.end(), t);
    if (after != program.arrivals.begin()) offsets.push_back(Ms(t - *std::prev(after)));
  }
  return offsets.empty() ? -1 : Median(offsets);
}

// The first client is the program, the second the floor. `sameMs`: the
// peers' requests were placed at the program's, and their offsets from it
// are given to the microsecond.
void PrintSideBySide(const std::vector<Client>& clients, const std::vector<PollFigures>& figures,
                     bool sameMs) {
  const double floor = Median(figures.at(1).cpu);
  std::printf(
      "\nSide by side, in the same seconds (medians per poll; private dirty after the "
      "measured polls):\n");
  std::printf("  %-34s %10s %10s %10s %8s %14s %12s\n", "", "CPU ms", "to floor", "switches",
              "faults", "private dirty", "requests at");
  for (std::size_t c = 0; c < clients.size(); ++c) {
    const PollFigures& f = figures[c];
    const double cpu = Median(f.cpu);
    const double dirty = f.atN ? f.atN->dirtyMb : -1;
    const double at = c == 0   ? 0.0
                      : sameMs ? Median(NearestOffsets(figures[0], f))
                               : OffsetFrom(figures[0], f);
    std::printf(sameMs ? "  %-34s %10.3f %9.2fx %10.1f %8.0f %11.1f MB %+9.3f ms\n"
                       : "  %-34s %10.3f %9.2fx %10.1f %8.0f %11.1f MB %+9.0f ms\n",
                clients[c].name.c_str(), cpu, floor > 0 ? cpu / floor : 0, Median(f.switches),
                Median(f.faults), dirty, at);
  }
  if (!sameMs) return;
  std::printf(
      "\nThe peers' requests against the program's nearest (arrival to arrival at the fake; "
      "negative: before it):\n");
  for (std::size_t c = 1; c < clients.size(); ++c) {
    const std::vector<double> offsets = NearestOffsets(figures[0], figures[c]);
    Print(clients[c].name.c_str(), offsets, "ms");
    const auto within =
        std::count_if(offsets.begin(), offsets.end(), [](double d) { return d > -1 && d < 1; });
    std::printf("    %zd of %zu within 1 ms of the program's\n", within, offsets.size());
  }
}

// --- The path the program polls ----------------------------------------------

// The ticker service the program polls, and how the fake is set up for it.
struct Path {
  const char* name;
  std::string host;  // what the hosts file names
  std::function<void(FakeExchange&, const TickerAnswer&)> setDefault;
  std::function<void(FakeExchange&, const TickerAnswer&)> queue;  // the next answers
  int errorAnswers;  // answers of an unknown pair before the program says so
};

Path OldService() {
  return {"the old ticker service", FakeExchange::kHost,
          [](FakeExchange& f, const TickerAnswer& a) { f.SetDefault(a); },
          [](FakeExchange& f, const TickerAnswer& a) { f.Queue(a); }, 1};
}

Path CurrentApi() {
  // A futures contract the exchange does not know is looked up once more.
  return {"the current API (the old host does not resolve)", FakeExchange::kLiveHost,
          [](FakeExchange& f, const TickerAnswer& a) { f.SetLiveDefault(a); },
          [](FakeExchange& f, const TickerAnswer& a) { f.QueueLive(a); }, 2};
}

// --- Alert and Stop ----------------------------------------------------------

// Stop in each phase, `stops` times; the alert runs also give the alert's
// latencies. Starts with the program polling, leaves it polling.
bool MeasureAlertAndStops(const Path& path, FakeExchange& fake, ProgramRunner& app, XState& xstate,
                          Bench& bench, int stops) {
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
  for (int i = 0; i < stops; ++i) {
    // In the one-second wait, half way through.
    bench.NextAnswer();
    std::this_thread::sleep_for(500ms);
    record("in the delay", bench.Stop());

    // Mid-request: the answer never comes.
    if (!bench.Start()) return false;
    bench.NextAnswer();
    path.queue(fake, TickerAnswer::Stall());
    WaitUntil([&] { return fake.StalledNow() == 1; }, 30s);
    record("mid-request (stalled answer)", bench.Stop());
    fake.ReleaseStalled();

    // The alert: from the crossing answer to the window on top, the log line
    // and the sound, then Stop while the labels flash.
    if (!bench.Start()) return false;
    bench.NextAnswer();
    const long logSize = FileSize(log);
    std::filesystem::remove(audio);  // the last alert's sound
    path.queue(fake, TickerAnswer::PriceText("7"));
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
    if (!bench.Start()) return false;
    bench.NextAnswer();
    for (int e = 0; e < path.errorAnswers; ++e) path.queue(fake, TickerAnswer::Error());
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
    if (!bench.Start()) return false;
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
  return true;
}

// --- The run ----------------------------------------------------------------

struct Options {
  int polls = 60;
  int stops = 10;
  bool long600 = false;
  bool live = false;
  bool sameMs = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--polls=", 0) == 0) o.polls = std::max(10, std::atoi(a.c_str() + 8));
    if (a.rfind("--stops=", 0) == 0) o.stops = std::max(0, std::atoi(a.c_str() + 8));
    if (a == "--long") o.long600 = true;
    if (a == "--live") o.live = true;
    if (a == "--same-ms") o.sameMs = true;
  }
  return o;
}

void MeasureIdle(ProgramRunner& app) {
  // The market box has a text field too: only the button takes the focus
  // without a blinking caret. Tab goes there from the fall-to box.
  app.Click(layout::kFallEdit);
  app.Keys("Tab");
  PrintCpuPerSecond("focus on the button (no caret)", app.Pid(), 10s);
  app.Click(layout::kPairEdit);  // caret blinking
  PrintCpuPerSecond("focus in the pair box (blinking caret)", app.Pid(), 10s);
}

int RunPath(const Path& path, const Options& o) {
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
  if (!RouteToLoopback(path.host, fake.CaPem(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  path.setDefault(fake, TickerAnswer::PriceText("6.5"));
  ProgramRunner app(run);
  if (!app.ok() || !app.PassWelcome()) {
    std::fprintf(stderr, "the program did not come up: %s\n", app.reason().c_str());
    return 1;
  }
  const pid_t pid = app.Pid();
  XState xstate;
  Bench bench(fake, app, xstate);
  std::this_thread::sleep_for(2s);  // let start-up settle
  std::printf("Path: %s\n", path.name);
  if (o.sameMs) std::printf("The peers' requests: in the program's millisecond (--same-ms)\n");
  std::printf("\nIdle window (no worker), CPU of the process:\n");
  MeasureIdle(app);
  const Memory idleMemory = MemoryOf(pid);

  // A first run makes whatever the network side keeps for the process.
  if (!bench.Start()) {
    std::fprintf(stderr, "no request after Start\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) bench.NextAnswer();
  bench.Stop();

  // Steady polling, the peers polling the same fake in the same seconds.
  if (!bench.Start()) return 1;
  std::vector<Clock::time_point> programArrivals;
  for (int i = 0; i < 3; ++i) programArrivals.push_back(fake.Request(bench.NextAnswer()).arrived);
  // The peers ask for what the program asked for at its last poll. Each
  // starts at its own point of the program's second, so no two requests
  // meet: Python (which takes some 200 ms to start) 150 ms after an answer
  // of the program, the floor 650 ms after it. With --same-ms both start at
  // once and wait to be told when to send each request.
  const TickerRequest last = fake.Request(bench.NextAnswer());
  programArrivals.push_back(last.arrived);
  const std::string target = last.requestLine.substr(
      last.requestLine.find(' ') + 1, last.requestLine.rfind(' ') - last.requestLine.find(' ') - 1);
  const std::string url = "https://" + path.host + target;
  setenv("REQUESTS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
  std::vector<std::string> pythonArgs = {
      "/usr/bin/python3", std::string(ZANTREL_BENCH_SOURCE_DIR) + "/poll_peer.py", url};
  std::vector<std::string> floorArgs = {OwnDirectory() + "/poll_floor", url};
  std::unique_ptr<Peer> python, floor;
  std::optional<SameMs> sameMs;
  if (o.sameMs) {
    pythonArgs.push_back("--steered");
    floorArgs.push_back("--steered");
    python = std::make_unique<Peer>(pythonArgs, true);
    floor = std::make_unique<Peer>(floorArgs, true);
    // The peers in the order of the clients below: the floor, then Python.
    sameMs.emplace(programArrivals, 2, [&](std::size_t p, Clock::time_point t) {
      if (Peer* peer = p == 0 ? floor.get() : python.get()) peer->At(t);
    });
  } else {
    std::this_thread::sleep_until(last.answered + 150ms);
    python = std::make_unique<Peer>(pythonArgs);
    std::this_thread::sleep_until(last.answered + 650ms);
    floor = std::make_unique<Peer>(floorArgs);
  }
  const int total = o.long600 ? std::max(o.polls + 1, 600 - 5) : o.polls + 1;
  auto fromPeer = [](const TickerRequest& r) {
    return SentBy(r, kFloorAgent) || SentBy(r, kPythonAgent);
  };
  std::vector<Client> clients = {
      {"the program", pid, [&](const TickerRequest& r) { return !fromPeer(r); }, total},
      {"C, libcurl easy handle (floor)", floor->Pid(),
       [](const TickerRequest& r) { return SentBy(r, kFloorAgent); }, o.polls + 1,
       [&] { floor.reset(); }},
      {"Python requests.Session", python->Pid(),
       [](const TickerRequest& r) { return SentBy(r, kPythonAgent); }, o.polls + 1,
       [&] { python.reset(); }},
  };
  std::function<void(std::size_t, const TickerRequest&)> seen;
  if (sameMs) seen = [&](std::size_t c, const TickerRequest& r) { sameMs->Seen(c, r); };
  const std::vector<PollFigures> figures = MeasureTogether(fake, clients, 5, o.polls, seen);
  std::printf("\nThe program (%s), %d polls after 5 of warm-up, per poll:\n",
              last.requestLine.c_str(), o.polls);
  PrintMemory("idle window, before any Start", idleMemory);
  PrintPollFigures(figures[0], {{pid, "main: window thread"},
                                {bench.Worker(), "worker: the thread of this Start"}});
  for (std::size_t c = 1; c < clients.size(); ++c) {
    std::printf("\n%s, %d polls after 5 of warm-up, per poll:\n", clients[c].name.c_str(), o.polls);
    PrintPollFigures(figures[c], {});
  }
  PrintSideBySide(clients, figures, o.sameMs);
  bench.Stop();

  if (o.stops > 0) {
    if (!bench.Start() || !MeasureAlertAndStops(path, fake, app, xstate, bench, o.stops)) return 1;
    bench.Stop();
  }
  std::printf("\nIdle window after the runs:\n");
  MeasureIdle(app);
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
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
  const Options options = Parse(argc, argv);
  // The program's own defaults: a futures pair.
  return RunPath(options.live ? CurrentApi() : OldService(), options);
}
