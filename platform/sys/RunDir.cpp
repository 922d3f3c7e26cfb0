/*
 * Finds the run directory, which is the program file's directory unless a test has set an
 * override, and builds GBK paths inside it.
 */
#include "platform/sys/RunDir.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/sys/RunDirOverride.h"

namespace platform {
namespace sys::detail {

std::mutex gRunDirMutex;
std::string gRunDirOverride;

}  // namespace sys::detail

namespace {

using sys::detail::gRunDirMutex;
using sys::detail::gRunDirOverride;

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Without a readable link, the run directory is the current directory.
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A program at the root, such as /z, gives "/" rather than an empty text.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string RunDirectoryPath() {
  {
    std::lock_guard lock(gRunDirMutex);
    // Read at every call, so a test can set or clear the override at any time.
    if (!gRunDirOverride.empty()) return gRunDirOverride;
  }
  static const std::string dir = ProgramDirectory();
  return dir;
}

text::Text RunDirectory() { return FromFsPath(RunDirectoryPath()); }

bool EnterRunDirectory() { return chdir(RunDirectoryPath().c_str()) == 0; }

text::Text InRunDirectory(std::string_view gbkName) {
  text::Text dir = RunDirectory();
  // "/opt/z" and "a.mp3" give "/opt/z/a.mp3"; a root of "/" gets no second slash.
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir.append(gbkName);
  return dir;
}

std::string ToFsPath(std::string_view gbk) { return text::ToUtf8(gbk); }
text::Text FromFsPath(std::string_view fsPath) { return text::FromUtf8(fsPath); }

}  // namespace platform
