/*
 * Looks up one entry that is not a directory. A last path part without * or ? is checked with a
 * single stat. A last part with wildcards is matched by fnmatch against each entry of its
 * directory. Errors meaning the name is not there give kAbsent; other errors give kFailed.
 */
#include "platform/files/FileSearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/files/PathParts.h"
#include "platform/files/SysCalls.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

namespace platform {

using files::detail::CloseDir;
using files::detail::DirectoryOf;
using files::detail::Fstatat;
using files::detail::NameOf;
using files::detail::OpenDir;
using files::detail::ReadDir;
using files::detail::Stat;

FoundFile FindFile(std::string_view path) {
  CheckEnd();
  std::string fsPath = ToFsPath(path);
  std::string pattern = NameOf(fsPath);
  if (pattern.empty()) return {};

  // Without wildcards the name is returned as given, e.g. "a/b.txt" yields "b.txt", and the
  // directory is never read.
  if (pattern.find_first_of("*?") == std::string::npos) {
    struct stat st;
    if (Stat(fsPath.c_str(), &st) != 0) {
      // Only a name that is not there is absent; any other failure (a
      // permission, a full table, an I/O error) leaves the question open.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return {FindResult::kFailed, {}};
    }
    if (S_ISDIR(st.st_mode)) return {};
    return {FindResult::kFound, FromFsPath(pattern)};
  }

  std::string dir = DirectoryOf(fsPath);
  // The deleter closes the directory on every return below.
  std::unique_ptr<DIR, int (*)(DIR*)> entries(OpenDir(dir.c_str()), CloseDir);
  if (!entries) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {FindResult::kFailed, {}};
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only a nonzero errno, cleared here
    // first, tells the two apart.
    errno = 0;
    dirent* entry = ReadDir(entries.get());
    if (!entry) {
      if (errno != 0) return {FindResult::kFailed, {}};
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
    struct stat st;
    if (Fstatat(dirfd(entries.get()), entry->d_name, &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return {FindResult::kFailed, {}};
    }
    // Matching directories are passed over, so "*" finds the first non-directory in readdir order,
    // which is not sorted.
    if (S_ISDIR(st.st_mode)) continue;
    return {FindResult::kFound, FromFsPath(name)};
  }
}

}  // namespace platform
