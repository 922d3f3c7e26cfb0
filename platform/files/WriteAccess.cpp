/*
 * Turns the GBK path into a file system path and asks the system whether this process may write
 * there.
 */
#include "platform/files/WriteAccess.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/SysCalls.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

namespace platform {

int WriteAccess(std::string_view path) {
  CheckEnd();
  std::string fsPath = ToFsPath(path);
  if (fsPath.empty()) return ENOENT;
  return files::detail::Access(fsPath.c_str(), W_OK) == 0 ? 0 : errno;
}

}  // namespace platform
