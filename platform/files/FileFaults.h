#pragma once
// A seam for tests: every system call the file services make goes through
// it, so a test can make any one of them fail. The hook sees each call before
// it is made (with the path it names, or nullptr for a call on a descriptor)
// and says how it goes. Without a hook the calls cost one pointer load more.
//
// SetHook and NameOf come with the library zantrel_platform_files_testing,
// which only tests link: the program has no way to set a hook.

namespace platform::file_faults {

enum class Call {
  kOpen,      // open, opendir
  kStat,      // stat, lstat, fstat, fstatat, realpath
  kRead,      // pread, readdir
  kWrite,     // pwrite
  kTruncate,  // ftruncate
  kSync,      // fsync, of a file or a directory
  kLock,      // flock
  kChmod,     // fchmod
  kChown,     // fchown
  kLink,      // link
  kRename,    // rename
  kUnlink,    // unlink
  kAccess,    // faccessat
  kMkdir,     // mkdir
  kClose,     // close, closedir: the descriptor is gone even when it fails
};
const char* NameOf(Call call);

struct Fault {
  int error = 0;      // the errno to fail the call with; 0: the call runs
  bool part = false;  // a read or write that runs does only part (at least a byte) of it
};
using Hook = Fault (*)(Call call, const char* path);
void SetHook(Hook hook);  // nullptr: no faults

}  // namespace platform::file_faults
