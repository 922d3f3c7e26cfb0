#include "platform/files/AtomicWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "platform/files/PathParts.h"
#include "platform/files/SysCalls.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

namespace platform {

using files::detail::CloseFd;
using files::detail::DirectoryOf;
using files::detail::Fchmod;
using files::detail::Fchown;
using files::detail::Flock;
using files::detail::Fstat;
using files::detail::Fsync;
using files::detail::Ftruncate;
using files::detail::Link;
using files::detail::Lstat;
using files::detail::NameOf;
using files::detail::Open;
using files::detail::PRead;
using files::detail::PWrite;
using files::detail::RealPath;
using files::detail::Rename;
using files::detail::Stat;
using files::detail::SyncDirectory;
using files::detail::Unlink;

namespace {

// Writes `bytes` at `offset` of `fd`, over short writes.
bool WriteAt(int fd, std::string_view bytes, std::size_t offset) {
  while (!bytes.empty()) {
    ssize_t n = PWrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress: do not spin
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes bytes [from, to) of the concatenation of `pieces` at the same
// offsets of `fd`: the pieces are a whole file's content.
bool WriteRange(int fd, std::initializer_list<std::string_view> pieces, std::size_t from,
                std::size_t to) {
  std::size_t start = 0;  // where the piece starts in the whole
  for (std::string_view piece : pieces) {
    std::size_t end = start + piece.size();
    std::size_t lo = std::max(start, from), hi = std::min(end, to);
    if (lo < hi && !WriteAt(fd, piece.substr(lo - start, hi - lo), lo)) return false;
    start = end;
  }
  return true;
}

bool WriteAll(int fd, std::initializer_list<std::string_view> pieces) {
  return WriteRange(fd, pieces, 0, SIZE_MAX);
}

// Reads `fd` from `offset` to its end.
bool ReadFrom(int fd, off_t offset, std::size_t sizeHint, std::string& out) {
  out.clear();
  out.reserve(sizeHint);
  char buffer[65536];
  for (;;) {
    ssize_t n = PRead(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Opens the temporary file for `target`, removing one that an earlier,
// interrupted change left behind.
int CreateTemp(const std::string& target, mode_t mode) {
  std::string temp = TempPathFor(target);
  Unlink(temp.c_str());
  return Open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

void DropTemp(int fd, const std::string& target) {
  CloseFd(fd);
  Unlink(TempPathFor(target).c_str());
}

// Makes the file at `fd` the concatenation of `pieces` by writing over it,
// its first `unchanged` bytes being those it already starts with. A failure
// leaves the old content: the file first grows to its new length, the step
// that a full disk fails, and a failure later puts the old bytes back.
bool OverwriteInPlace(int fd, std::initializer_list<std::string_view> pieces,
                      std::size_t unchanged) {
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size();
  struct stat st;
  std::string rest;  // the bytes that the change writes over
  if (Fstat(fd, &st) != 0 ||
      !ReadFrom(fd, static_cast<off_t>(unchanged),
                static_cast<std::size_t>(st.st_size) - std::min<std::size_t>(unchanged, st.st_size),
                rest)) {
    return false;
  }
  const std::size_t oldSize = unchanged + rest.size();
  if (total > oldSize && !WriteRange(fd, pieces, oldSize, total)) {
    int error = errno;
    Ftruncate(fd, static_cast<off_t>(oldSize));  // drop what got appended
    errno = error;
    return false;
  }
  if (!WriteRange(fd, pieces, unchanged, oldSize) ||
      (total < oldSize && Ftruncate(fd, static_cast<off_t>(total)) != 0)) {
    int error = errno;
    if (WriteAt(fd, rest, unchanged)) {
      Ftruncate(fd, static_cast<off_t>(oldSize));
    }
    errno = error;
    return false;
  }
  Fsync(fd);
  return true;
}

}  // namespace

std::string TempPathFor(const std::string& fsPath) {
  auto slash = fsPath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : fsPath.substr(0, slash + 1);
  return dir + "." + NameOf(fsPath) + ".tmp";
}

bool CreateNewFile(std::string_view path, const text::Bytes& bytes) {
  CheckEnd();
  std::string target = ToFsPath(path);
  if (NameOf(target).empty()) return false;
  if (bytes.empty()) {
    // An empty file is whole from the start, so no temporary file: the
    // temporary name may belong to another program's insert under way,
    // which holds the lock of the file but not of that name.
    int fd = Open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    CloseFd(fd);
    SyncDirectory(DirectoryOf(target));
    return true;
  }
  int fd = CreateTemp(target, 0666);
  if (fd < 0) return false;
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!WriteAll(fd, {content}) || Fsync(fd) != 0) {
    DropTemp(fd, target);
    return false;
  }
  // link() fails when the name exists: an existing file is never replaced.
  std::string temp = TempPathFor(target);
  bool made = Link(temp.c_str(), target.c_str()) == 0;
  bool noLinks = !made && (errno == EPERM || errno == ENOTSUP || errno == EMLINK);
  DropTemp(fd, target);
  if (noLinks) {
    // A file system without hard links: create the name itself, exclusively.
    fd = Open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    made = WriteAll(fd, {content}) && Fsync(fd) == 0;
    CloseFd(fd);
    if (!made) Unlink(target.c_str());
  }
  if (made) SyncDirectory(DirectoryOf(target));
  return made;
}

bool WriteFile(std::string_view path, const text::Bytes& bytes) {
  CheckEnd();
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    File file = File::OpenForUpdate(path);
    if (file) return file.Rewrite({content}, 0);
    struct stat st;
    if (Lstat(ToFsPath(path).c_str(), &st) == 0 || errno != ENOENT) return false;
    if (CreateNewFile(path, bytes)) return true;
  }
  return false;
}

File File::OpenForUpdate(std::string_view path) {
  CheckEnd();
  std::string fsPath = ToFsPath(path);
  // Another program's replacement may slip in between the open and the
  // lock; then the name holds a newer file than the one locked. Try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    char resolved[PATH_MAX];
    if (!RealPath(fsPath.c_str(), resolved)) return {};
    int fd = Open(resolved, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st, named;
    // No write permission bit at all marks a file read-only for every user,
    // root included, who would otherwise write to it.
    if (Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
        Flock(fd, LOCK_EX | LOCK_NB) != 0) {
      CloseFd(fd);
      return {};
    }
    if (Stat(resolved, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      File file;
      file.fd_ = fd;
      file.target_ = resolved;
      return file;
    }
    CloseFd(fd);
  }
  return {};
}

File::File(File&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), position_(other.position_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    position_ = other.position_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (fd_ >= 0) CloseFd(fd_);
  fd_ = -1;
}

bool File::InsertLine(std::string_view line) {
  CheckEnd();
  if (fd_ < 0) return false;
  struct stat st;
  if (Fstat(fd_, &st) != 0) return false;
  std::string old;
  if (!ReadFrom(fd_, 0, static_cast<std::size_t>(st.st_size), old)) return false;
  std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(position_), old.size());
  std::string_view before(old.data(), at), after(old.data() + at, old.size() - at);
  if (!Rewrite({before, line, "\r\n", after}, at)) return false;
  position_ = static_cast<std::int64_t>(at + line.size() + 2);
  return true;
}

bool File::Rewrite(std::initializer_list<std::string_view> pieces, std::size_t unchanged) {
  struct stat st;
  if (fd_ < 0 || Fstat(fd_, &st) != 0) return false;

  // Overwriting in place is the fallback for a file that a replacement would
  // change in other ways: one with other names (hard links), one whose owner
  // cannot be kept, one in a directory we may not write to.
  if (st.st_nlink > 1) {
    // A create killed between its link and its clean-up leaves the temporary
    // name as a second link to the file; it is no link to keep.
    std::string temp = TempPathFor(target_);
    struct stat left;
    if (Lstat(temp.c_str(), &left) == 0 && left.st_dev == st.st_dev && left.st_ino == st.st_ino &&
        Unlink(temp.c_str()) == 0) {
      --st.st_nlink;
    }
  }
  if (st.st_nlink > 1) return OverwriteInPlace(fd_, pieces, unchanged);

  int temp = CreateTemp(target_, 0600);
  if (temp < 0) {
    return (errno == EACCES || errno == EPERM) ? OverwriteInPlace(fd_, pieces, unchanged) : false;
  }
  // A new file: its lock holds once it is the file. Without it, another
  // program could open the new log while this one still counts as holding it.
  struct stat made;
  if (Flock(temp, LOCK_EX | LOCK_NB) != 0 || !WriteAll(temp, pieces) || Fstat(temp, &made) != 0 ||
      Fchmod(temp, st.st_mode & 07777) != 0) {
    DropTemp(temp, target_);
    return false;
  }
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
      Fchown(temp, st.st_uid, st.st_gid) != 0) {
    bool ownerDenied = errno == EPERM || errno == EACCES;
    DropTemp(temp, target_);
    return ownerDenied && OverwriteInPlace(fd_, pieces, unchanged);
  }
  // fchown may clear set-user-ID bits; put the mode back.
  if (((st.st_mode & 06000) != 0 && Fchmod(temp, st.st_mode & 07777) != 0) || Fsync(temp) != 0 ||
      Rename(TempPathFor(target_).c_str(), target_.c_str()) != 0) {
    DropTemp(temp, target_);
    return false;
  }
  // The change is made: what follows cannot undo it, so it cannot fail it.
  SyncDirectory(DirectoryOf(target_));
  CloseFd(fd_);
  fd_ = temp;
  return true;
}

}  // namespace platform
