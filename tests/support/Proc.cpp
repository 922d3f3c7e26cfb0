/*
 * Reads /proc files of a process or its threads, opening each file afresh so every call is a new
 * sample. A missing file shows as -1, 0 or an empty result rather than as an error, so a process
 * or thread that ended between calls needs no special case. "Name: value" files go through
 * ProcField. stat lines are parsed from the last ')' so that spaces or parentheses in a command
 * name cannot shift the fields.
 */
#include "tests/support/Proc.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testing_support {
namespace {

// Empty when the file is missing or empty.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string ProcDir(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

// Prefix match on the first matching line. atol skips the spaces after the name and stops at "
// kB", so "VmRSS:    1234 kB" gives 1234. Because names start at the line's start,
// "voluntary_ctxt_switches:" never matches the "nonvoluntary_ctxt_switches:" line.
long ProcField(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) == 0) return std::atol(line.c_str() + name.size());
  }
  return -1;
}

long StatusField(pid_t pid, const std::string& name) {
  return ProcField(ProcDir(pid) + "/status", name);
}

// Example: 2 s and 500000000 ns give 2500 ms.
double ProcessCpuMs(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Threads ThreadsOf(pid_t pid) {
  Threads out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ProcDir(pid) + "/task", ec)) {
    const std::string dir = entry.path().string();
    ThreadSample t;
    t.comm = FirstLine(dir + "/comm");
    // schedstat's first field is nanoseconds on CPU, so "1500000000 ..." gives 1500 ms.
    t.cpuMs = std::atof(FirstLine(dir + "/schedstat").c_str()) / 1e6;
    t.involuntary = ProcField(dir + "/status", "nonvoluntary_ctxt_switches:");
    t.switches = ProcField(dir + "/status", "voluntary_ctxt_switches:") + t.involuntary;
    // A thread that ended between the listing and the reads has no name.
    if (!t.comm.empty()) out[std::atoi(entry.path().filename().c_str())] = t;
  }
  return out;
}

// The state is the second character after the last ')'. For "12 (a) b) S 1" that character is 'S'.
char TaskState(pid_t pid, pid_t tid) {
  std::ifstream in(ProcDir(pid) + "/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "tid (comm) S ...": the name may hold spaces and parentheses.
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : 0;
}

// After ") ", the seven fields from state to flags are skipped, and the next is minflt. If the
// stream fails, minflt stays -1.
long MinorFaults(pid_t pid) {
  std::ifstream in(ProcDir(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid pgrp session tty tpgid flags minflt ...".
  const auto name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  for (int i = 0; i < 7 && fields >> field; ++i) {
  }
  long minflt = -1;
  fields >> minflt;
  return minflt;
}

bool TaskAlive(pid_t pid, pid_t tid) {
  return access((ProcDir(pid) + "/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// Values are kB, so division by 1024 gives MiB: Private_Clean 2048 and Private_Dirty 1024 give
// privateMb 3 and dirtyMb 1.
Memory MemoryOf(pid_t pid) {
  const std::string path = ProcDir(pid) + "/smaps_rollup";
  Memory m;
  m.rssMb = static_cast<double>(ProcField(path, "Rss:")) / 1024;
  const long dirty = ProcField(path, "Private_Dirty:");
  m.privateMb = static_cast<double>(ProcField(path, "Private_Clean:") + dirty) / 1024;
  m.dirtyMb = static_cast<double>(dirty) / 1024;
  return m;
}

// An error opening or advancing the listing returns -1 rather than a partial count.
int OpenFds(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it(ProcDir(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

}  // namespace testing_support
