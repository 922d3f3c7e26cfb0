// Built into zantrel_platform_files_testing, for tests only.
#include "platform/files/FileFaults.h"

#include "platform/files/SysCalls.h"

namespace platform::file_faults {

// A release store, so a thread that loads the hook with acquire ordering sees it fully set up;
// nullptr removes it.
void SetHook(Hook hook) { files::detail::gFaultHook.store(hook, std::memory_order_release); }

// Each kind is named after its main system call, though several calls share a kind, e.g. kStat
// also covers lstat and realpath.
const char* NameOf(Call call) {
  switch (call) {
    case Call::kOpen:
      return "open";
    case Call::kStat:
      return "stat";
    case Call::kRead:
      return "read";
    case Call::kWrite:
      return "write";
    case Call::kTruncate:
      return "truncate";
    case Call::kSync:
      return "fsync";
    case Call::kLock:
      return "flock";
    case Call::kChmod:
      return "fchmod";
    case Call::kChown:
      return "fchown";
    case Call::kLink:
      return "link";
    case Call::kRename:
      return "rename";
    case Call::kUnlink:
      return "unlink";
    case Call::kAccess:
      return "faccessat";
    case Call::kMkdir:
      return "mkdir";
    case Call::kClose:
      return "close";
  }
  // Reached only for a value outside the enumerators, e.g. one cast from an int.
  return "?";
}

}  // namespace platform::file_faults
