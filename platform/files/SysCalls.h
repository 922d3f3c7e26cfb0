#pragma once
// Internal to the file services: the system calls they make, each through
// the seam that lets a test fail it (FileFaults.h).

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/files/FileFaults.h"

namespace platform::files::detail {

// The hook in force; nullptr (always, in the program) for none. Only the
// tests' library sets it (FileFaults.cpp).
extern std::atomic<file_faults::Hook> gFaultHook;

int Open(const char* path, int flags, mode_t mode = 0);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int Fstat(int fd, struct stat* st);
int Fstatat(int dirFd, const char* name, struct stat* st);
char* RealPath(const char* path, char* resolved);
ssize_t PRead(int fd, char* data, std::size_t size, off_t offset);
ssize_t PWrite(int fd, const char* data, std::size_t size, off_t offset);
int Ftruncate(int fd, off_t size);
int Fsync(int fd);
int Flock(int fd, int operation);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t uid, gid_t gid);
int Link(const char* from, const char* to);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
// As the effective user, as opening the file would be judged.
int Access(const char* path, int mode);
int Mkdir(const char* path, mode_t mode);
// Linux releases the descriptor even when close fails; so does a failed one here.
int CloseFd(int fd);
DIR* OpenDir(const char* path);
dirent* ReadDir(DIR* entries);
int CloseDir(DIR* entries);

// Makes a rename in `dir` durable.
void SyncDirectory(const std::string& dir);

}  // namespace platform::files::detail
