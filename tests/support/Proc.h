#pragma once
// What /proc says about a process and its threads, for the benchmarks and the
// tests that watch the real program from outside (or a test's own process:
// pid 0 reads /proc/self).

#include <sys/types.h>

#include <map>
#include <string>

namespace testing_support {

// "/proc/PID" or "/proc/self".
std::string ProcDir(pid_t pid);

// The number after "Name:" in a file of "Name: value" lines (status,
// smaps_rollup: kB there); -1 when the file or the line is missing. `name`
// includes the colon: "VmRSS:".
long ProcField(const std::string& path, const std::string& name);
long StatusField(pid_t pid, const std::string& name);  // /proc/PID/status

// CPU of the whole process in ms, threads that have ended included; -1 when
// the process is gone.
double ProcessCpuMs(pid_t pid);

// Minor page faults of the whole process (pages it touched that were not
// mapped to it yet), threads that have ended included; -1 when it is gone.
long MinorFaults(pid_t pid);

// One thread as /proc/PID/task/TID shows it.
struct ThreadSample {
  std::string comm;
  double cpuMs = 0;      // on CPU since the thread started (schedstat)
  long switches = 0;     // context switches, voluntary + involuntary
  long involuntary = 0;  // preempted: what the machine's load adds
};
using Threads = std::map<pid_t, ThreadSample>;
Threads ThreadsOf(pid_t pid);

// The scheduler state of a thread from its stat line ('R', 'S', 'D', ...);
// 0 when the thread is gone.
char TaskState(pid_t pid, pid_t tid);
bool TaskAlive(pid_t pid, pid_t tid);

// From /proc/PID/smaps_rollup, in MB (MiB). Private_Clean counts library
// pages that no other process maps at the moment, so it moves with what else
// runs on the machine; Private_Dirty is the process's own writing.
struct Memory {
  double rssMb = 0, privateMb = 0, dirtyMb = 0;
};
Memory MemoryOf(pid_t pid);

// Open descriptors; -1 when the process is gone.
int OpenFds(pid_t pid);

}  // namespace testing_support
