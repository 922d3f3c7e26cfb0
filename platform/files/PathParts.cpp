/*
 * Splits a path at its last slash into directory and name, without touching the file system.
 */
#include "platform/files/PathParts.h"

namespace platform::files::detail {

std::string DirectoryOf(const std::string& fsPath) {
  auto slash = fsPath.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/log" gives "/", not an empty directory.
  if (slash == 0) return "/";
  return fsPath.substr(0, slash);
}

std::string NameOf(const std::string& fsPath) {
  auto slash = fsPath.rfind('/');
  return slash == std::string::npos ? fsPath : fsPath.substr(slash + 1);
}

}  // namespace platform::files::detail
