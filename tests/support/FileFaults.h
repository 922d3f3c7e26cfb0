#pragma once
// Failing the file services' system calls one at a time. A FileFaults
// object installs the seam's hook for its lifetime: it counts every call
// and fails the one the test picks. The usual run: count the calls of one
// change with nothing failing, then fail call #1, #2, ... #N in turn, each
// with each of the kinds of failure below. Header-only.

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files/FileFaults.h"
#include "platform/files/Files.h"

namespace testing_support {

// How a picked call fails.
struct FileFaultKind {
  const char* name;
  int error;          // the errno it fails with; 0 for a partial read or write
  bool part = false;  // a read or write does only part of its bytes
  int then = 0;       // after a partial call, the next write fails with this (0: it runs)
};

// The kinds a test goes through: the errors a full or failing disk gives,
// and a short write (or read) followed by the rest, or by the error a full
// disk gives when asked for the rest.
inline constexpr FileFaultKind kFileFaultKinds[] = {
    {"ENOSPC", ENOSPC},
    {"EIO", EIO},
    {"EACCES", EACCES},
    {"short, then ENOSPC", 0, true, ENOSPC},
    {"short, then the rest", 0, true, 0},
};

// Whether `kind` means anything for `call`: a partial call is a read or write.
inline bool Applies(const FileFaultKind& kind, platform::file_faults::Call call) {
  using platform::file_faults::Call;
  return !kind.part || call == Call::kRead || call == Call::kWrite;
}

class FileFaults {
 public:
  using Call = platform::file_faults::Call;

  FileFaults() { platform::file_faults::SetHook(Hook); }
  ~FileFaults() {
    platform::file_faults::SetHook(nullptr);
    CountOnly();
    State().denied.clear();
    std::lock_guard lock(State().mutex);
    State().readOnly.clear();
  }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // Counts from 0 again; nothing fails.
  void CountOnly() { Pick(0, {"none", 0}); }
  // Fails call #`k` (from 1) of those that follow, as `kind` says.
  void Pick(int k, const FileFaultKind& kind) {
    State().pick.store(k);
    State().kind = kind;
    State().parted.store(false);
    State().count.store(0);
  }
  // Every open of a name ending in `suffix` fails with EACCES, uncounted: a
  // directory that takes no new files, where root would still write.
  void DenyCreating(std::string suffix) { State().denied = std::move(suffix); }
  // The write-access check of exactly `path` fails with `error`, uncounted:
  // a directory (or file) that the user may not write, as root could.
  void DenyWriting(std::string path, int error = EACCES) {
    std::lock_guard lock(State().mutex);
    State().readOnly[std::move(path)] = error;
  }

  int Count() const { return State().count.load(); }
  // The kind of call #k in the last counting run (k from 1).
  Call CallAt(int k) const { return State().calls[k - 1]; }

 private:
  struct Shared {
    std::atomic<int> count{0};
    std::atomic<int> pick{0};
    std::atomic<bool> parted{false};
    FileFaultKind kind{"none", 0};
    std::string denied;
    std::mutex mutex;
    std::map<std::string, int, std::less<>> readOnly;
    Call calls[512] = {};
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static platform::file_faults::Fault Hook(Call call, const char* path) {
    Shared& s = State();
    if (!s.denied.empty() && call == Call::kOpen && path &&
        std::string_view(path).ends_with(s.denied)) {
      return {EACCES};
    }
    if (call == Call::kAccess && path) {
      std::lock_guard lock(s.mutex);
      auto found = s.readOnly.find(std::string_view(path));
      if (found != s.readOnly.end()) return {found->second};
    }
    int k = ++s.count;
    if (s.pick.load() == 0 && k <= 512) s.calls[k - 1] = call;
    if (k == s.pick.load()) {
      if (s.kind.part) {
        s.parted.store(true);
        return {0, true};
      }
      return {s.kind.error};
    }
    if (call == Call::kWrite && s.parted.exchange(false) && s.kind.then != 0) return {s.kind.then};
    return {};
  }
};

// The open descriptors of this process.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    --n;  // the one reading the list
  }
  return n;
}

}  // namespace testing_support
