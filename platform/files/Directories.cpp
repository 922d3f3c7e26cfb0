#include "platform/files/Directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files/PathParts.h"
#include "platform/files/SysCalls.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

namespace platform {

using files::detail::DirectoryOf;
using files::detail::Mkdir;
using files::detail::Stat;
using files::detail::SyncDirectory;

int MakeDirectories(std::string_view path) {
  CheckEnd();
  std::string fsPath = ToFsPath(path);
  while (fsPath.size() > 1 && fsPath.back() == '/') fsPath.pop_back();
  if (fsPath.empty()) return ENOENT;
  struct stat st;
  if (Stat(fsPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  // The missing ones from the top down; another program may make any of
  // them meanwhile, which is as good.
  std::size_t from = fsPath.front() == '/' ? 1 : 0;
  for (;;) {
    std::size_t slash = fsPath.find('/', from);
    std::string part = fsPath.substr(0, slash);
    if (Stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    } else if (errno != ENOENT) {
      return errno;
    } else if (Mkdir(part.c_str(), 0700) == 0) {
      SyncDirectory(DirectoryOf(part));  // the new name lasts through a crash
    } else if (errno != EEXIST) {
      return errno;
    } else if (Stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return ENOTDIR;
    }
    if (slash == std::string::npos) return 0;
    from = slash + 1;
  }
}

}  // namespace platform
