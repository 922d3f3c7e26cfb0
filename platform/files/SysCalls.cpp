#include "platform/files/SysCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform::files::detail {

using file_faults::Call;

std::atomic<file_faults::Hook> gFaultHook{nullptr};

namespace {

// True when the test hook fails `call`, with errno set as it says. `part`
// gets whether a read or write is to do only part of its bytes.
bool Fails(Call call, const char* path, bool* part = nullptr) {
  auto hook = gFaultHook.load(std::memory_order_acquire);
  if (!hook) [[likely]]
    return false;
  file_faults::Fault fault = hook(call, path);
  if (part) *part = fault.part;
  if (fault.error == 0) return false;
  errno = fault.error;
  return true;
}

}  // namespace

// The system calls, each through the seam.
int Open(const char* path, int flags, mode_t mode) {
  return Fails(Call::kOpen, path) ? -1 : open(path, flags, mode);
}
int Stat(const char* path, struct stat* st) {
  return Fails(Call::kStat, path) ? -1 : stat(path, st);
}
int Lstat(const char* path, struct stat* st) {
  return Fails(Call::kStat, path) ? -1 : lstat(path, st);
}
int Fstat(int fd, struct stat* st) { return Fails(Call::kStat, nullptr) ? -1 : fstat(fd, st); }
int Fstatat(int dirFd, const char* name, struct stat* st) {
  return Fails(Call::kStat, name) ? -1 : fstatat(dirFd, name, st, 0);
}
char* RealPath(const char* path, char* resolved) {
  return Fails(Call::kStat, path) ? nullptr : realpath(path, resolved);
}
ssize_t PRead(int fd, char* data, std::size_t size, off_t offset) {
  bool part = false;
  if (Fails(Call::kRead, nullptr, &part)) return -1;
  if (part && size > 1) size /= 2;
  return pread(fd, data, size, offset);
}
ssize_t PWrite(int fd, const char* data, std::size_t size, off_t offset) {
  bool part = false;
  if (Fails(Call::kWrite, nullptr, &part)) return -1;
  if (part && size > 1) size /= 2;
  return pwrite(fd, data, size, offset);
}
int Ftruncate(int fd, off_t size) {
  return Fails(Call::kTruncate, nullptr) ? -1 : ftruncate(fd, size);
}
int Fsync(int fd) { return Fails(Call::kSync, nullptr) ? -1 : fsync(fd); }
int Flock(int fd, int operation) { return Fails(Call::kLock, nullptr) ? -1 : flock(fd, operation); }
int Fchmod(int fd, mode_t mode) { return Fails(Call::kChmod, nullptr) ? -1 : fchmod(fd, mode); }
int Fchown(int fd, uid_t uid, gid_t gid) {
  return Fails(Call::kChown, nullptr) ? -1 : fchown(fd, uid, gid);
}
int Link(const char* from, const char* to) { return Fails(Call::kLink, to) ? -1 : link(from, to); }
int Rename(const char* from, const char* to) {
  return Fails(Call::kRename, to) ? -1 : rename(from, to);
}
int Unlink(const char* path) { return Fails(Call::kUnlink, path) ? -1 : unlink(path); }
// As the effective user, as opening the file would be judged.
int Access(const char* path, int mode) {
  return Fails(Call::kAccess, path) ? -1 : faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
int Mkdir(const char* path, mode_t mode) {
  return Fails(Call::kMkdir, path) ? -1 : mkdir(path, mode);
}
// Linux releases the descriptor even when close fails; so does a failed one here.
int CloseFd(int fd) {
  if (Fails(Call::kClose, nullptr)) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return close(fd);
}
DIR* OpenDir(const char* path) { return Fails(Call::kOpen, path) ? nullptr : opendir(path); }
dirent* ReadDir(DIR* entries) { return Fails(Call::kRead, nullptr) ? nullptr : readdir(entries); }
int CloseDir(DIR* entries) {
  if (Fails(Call::kClose, nullptr)) {
    int error = errno;
    closedir(entries);
    errno = error;
    return -1;
  }
  return closedir(entries);
}

// Makes a rename in `dir` durable.
void SyncDirectory(const std::string& dir) {
  int fd = Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Fsync(fd);
  CloseFd(fd);
}

}  // namespace platform::files::detail
