/*
 * Starts a dbus-daemon of the test's own, from a configuration written into a temporary directory,
 * and reads the bus address the daemon prints on a pipe. It then starts the notification_service
 * helper from the test executable's directory with that address and a log path, and waits until
 * the log begins with "ready\n". Notes and StrayCloses parse the whole log again on each call, so
 * each call sees every call logged up to that moment. Constructors keep a reason instead of
 * throwing, and both destructors kill and reap their child through Reap.
 */
#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/XSession.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing or unreadable file gives an empty string: the stream fails and the iterator range is
// empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Setting pid to -1 makes a second call, such as a destructor after a failed start, do nothing.
// Any pid of 0 or below is never passed to kill or waitpid.
void Reap(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Splits at unescaped tabs, and a backslash takes the next character literally, with t and n
// standing for tab and newline. For example, a, tab, b, backslash, t, c gives {"a", "b<tab>c"}. An
// empty line gives one empty field, so f[0] always exists for the callers.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Read before main: once the sandbox has entered a bind of a root directory
// that was not a mount point, the link names the file by a path from outside
// it, which does not lead there.
const std::string gExecutableDir = [] {
  // On error read_symlink returns an empty path, so the directory is "" and the helper path
  // becomes "/notification_service".
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}();

}  // namespace

std::string TestExecutableDir() { return gExecutableDir; }

PrivateBus::PrivateBus() {
  // Shell returns what command -v prints, so empty output means no dbus-daemon on PATH. missing_
  // is set only here, so callers can tell an absent daemon from other failures.
  if (testing_x::Shell("command -v dbus-daemon 2>/dev/null").empty()) {
    reason_ = "dbus-daemon is not installed (package dbus-daemon)";
    missing_ = true;
    return;
  }
  if (dir_.Path().empty()) {
    reason_ = "cannot make a directory for the bus";
    return;
  }
  // Only what a session bus needs: no service directories, so nothing of
  // this machine starts on demand and stands in for the test's service.
  const std::string config = dir_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type>"
                           "<listen>unix:path="
                        << (dir_ / "bus")
                        << "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                           "</busconfig>\n";
  int fds[2];
  // Close-on-exec keeps both ends out of the daemon. Only the copy that dup2 places on descriptor
  // 3 survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    reason_ = "pipe failed";
    return;
  }
  const std::string configArg = "--config-file=" + config;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    // Its complaints about limits it may not raise here are noise.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 2);
    // --print-address=3 makes the daemon write its address to descriptor 3, the pipe's write end.
    // --nofork keeps the daemon as this very pid, so Reap kills the daemon itself.
    execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address=3",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must close its write end before reading. Otherwise the read below never sees end of
  // file if the daemon fails to start.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    reason_ = "fork failed";
    return;
  }
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // An empty line means end of file came before any address, for example after exec failed with
  // 127.
  if (line.empty()) {
    Reap(pid_);
    reason_ = "dbus-daemon ended without an address";
    return;
  }
  address_ = line;
}

PrivateBus::~PrivateBus() { Reap(pid_); }

NotificationService::NotificationService(const std::string& address) {
  const std::string helper = TestExecutableDir() + "/notification_service";
  const std::string log = dir_ / "calls.txt";
  pid_ = fork();
  if (pid_ == 0) {
    execl(helper.c_str(), helper.c_str(), address.c_str(), log.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    reason_ = "fork failed";
    return;
  }
  // Polls every 10 ms for up to 30 s. Start-up succeeds on the ready line. It fails if the helper
  // has exited, which WNOHANG reaps so that pid_ becomes -1 and nothing is killed later, or if the
  // time runs out.
  for (auto until = std::chrono::steady_clock::now() + 30s;;) {
    if (ReadAll(log).starts_with("ready\n")) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // status is the raw waitpid value: an execl failure with 127 shows as 32512.
      reason_ = helper + " ended at start (status " + std::to_string(status) + ")";
      return;
    }
    if (std::chrono::steady_clock::now() > until) {
      reason_ = helper + " did not start within 30 s";
      Reap(pid_);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

NotificationService::~NotificationService() { Reap(pid_); }

// A Notify line with 10 fields gives a note with, in order, id, app, replaces, icon, summary,
// body, timeout, urgency and imagePath. A Close line with 2 fields counts against every earlier
// note with that id. All other lines, such as "ready", are skipped.
std::vector<NotificationService::Note> NotificationService::Notes() const {
  std::vector<Note> notes;
  std::istringstream in(ReadAll(dir_ / "calls.txt"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = SplitFields(line);
    if (f[0] == "Notify" && f.size() == 10) {
      Note n;
      n.id = static_cast<unsigned>(std::stoul(f[1]));
      n.app = f[2];
      n.replaces = static_cast<unsigned>(std::stoul(f[3]));
      n.icon = f[4];
      n.summary = f[5];
      n.body = f[6];
      n.timeout = std::stoi(f[7]);
      n.urgency = static_cast<unsigned>(std::stoul(f[8]));
      n.imagePath = f[9];
      notes.push_back(n);
    } else if (f[0] == "Close" && f.size() == 2) {
      for (Note& n : notes) {
        if (n.id == std::stoul(f[1])) ++n.closes;
      }
    }
  }
  return notes;
}

// A Close is stray when no earlier Notify line had its id, so a close logged before its note also
// counts.
int NotificationService::StrayCloses() const {
  std::map<unsigned long, bool> known;
  int stray = 0;
  std::istringstream in(ReadAll(dir_ / "calls.txt"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = SplitFields(line);
    if (f[0] == "Notify" && f.size() == 10) known[std::stoul(f[1])] = true;
    if (f[0] == "Close" && f.size() == 2 && !known.count(std::stoul(f[1]))) ++stray;
  }
  return stray;
}

// SIGSTOP cannot be caught, so the helper halts at once; Resume's SIGCONT lets it go on.
void NotificationService::Pause() { kill(pid_, SIGSTOP); }
void NotificationService::Resume() { kill(pid_, SIGCONT); }

}  // namespace testing_support
