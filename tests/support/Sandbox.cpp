#include "tests/support/Sandbox.h"

#include "tests/support/Proc.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace testing_support {
namespace {

bool gActive = false;
std::string gReason = "the sandbox was not entered";
bool gMissing = false;              // whether gReason is that this machine does not allow it
std::vector<std::string> gMounted;  // targets bind-mounted by RouteToLoopback

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

int ThreadCount() { return static_cast<int>(StatusField(0, "Threads:")); }

bool SingleThreaded(std::string* reason) {
  const int threads = ThreadCount();
  if (threads == 1) return true;
  *reason = "the process already runs " + std::to_string(threads) +
            " threads: a mount namespace can only be entered with one";
  return false;
}

// What unshare says where namespaces are not allowed: a container without
// the capability, a seccomp filter, a kernel without them.
bool NotAllowed(int error) {
  return error == EPERM || error == EACCES || error == ENOSYS || error == EINVAL;
}

struct MountLine {
  std::string id, parent, point, fields;  // fields: "shared:3 master:1" and the like
};

std::vector<MountLine> Mounts() {
  std::vector<MountLine> mounts;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point options [fields...] - type ...
    std::istringstream words(line);
    MountLine m;
    std::string device, root, options;
    words >> m.id >> m.parent >> device >> root >> m.point >> options;
    for (std::string field; words >> field && field != "-";) m.fields += field + " ";
    mounts.push_back(m);
  }
  return mounts;
}

// In a chroot the mount that holds the root directory is not listed, but
// the mounts made on it are (/proc, /dev, ...), and a mount made on a mount
// that shares with others shares too. So where none of them shares, the one
// around the root does not either (unless told otherwise by hand); where
// there are none, nothing can be told.
bool HoldingMountLooksPrivate() {
  const std::vector<MountLine> mounts = Mounts();
  bool children = false;
  for (const MountLine& m : mounts) {
    bool listedParent = false;
    for (const MountLine& other : mounts) listedParent = listedParent || other.id == m.parent;
    if (listedParent) continue;
    children = true;
    if (m.fields.find("shared:") != std::string::npos) return false;
  }
  return children;
}

// Binds the root directory onto itself, enters that mount and makes it and
// everything below it private. A mount made on the mount that holds the root
// directory appears wherever that one shares its mounts, so it is done only
// where that does not happen: elsewhere the reason says what to do instead.
bool BindRootOntoItself(std::string* reason, bool* missing) {
  if (!HoldingMountLooksPrivate()) {
    *missing = true;
    *reason =
        "/ is not a mount point, and the mounts around it share with the rest of the machine: "
        "make the root directory a mount point (mount --bind DIR DIR before chroot DIR) or "
        "start the tests in a private mount namespace (unshare -m --propagation private)";
    return false;
  }
  std::string cwd = "/";
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    std::free(dir);
  }
  bool ok = false;
  if (mount("/", "/", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    *reason = Errno("binding / onto itself");
  } else if (chdir("/..") != 0 || chroot(".") != 0) {
    // A lookup starting at the root stays below a mount made on it; ".."
    // of the root is where it crosses into it.
    *reason = Errno("entering the bind of /");
  } else if (const std::vector<MountLine> mounts = Mounts(); std::none_of(
                 mounts.begin(), mounts.end(), [](const MountLine& m) { return m.point == "/"; })) {
    *reason = "the bind of / is not where it was made";
  } else if (std::any_of(mounts.begin(), mounts.end(), [](const MountLine& m) {
               return m.point == "/" && m.fields.find("shared:") != std::string::npos;
             })) {
    // Taking it back would take the mounts below it along, there too.
    *reason =
        "the bind of / onto itself reached the mount namespace the tests were started in, "
        "where it stays until unmounted (umount DIR of the chroot there)";
  } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *reason = Errno("making the bind of / private");
  } else {
    ok = true;
  }
  if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) ok = false;
  return ok;
}

bool LoopbackUp(std::string* error) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("socket");
    return false;
  }
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  if (!ok) *error = Errno("bringing loopback up");
  close(fd);
  return ok;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out) && chmod(path.c_str(), 0644) == 0;
}

void UnmountAll() {
  for (auto it = gMounted.rbegin(); it != gMounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  gMounted.clear();
}

}  // namespace

bool EnterPrivateMountNamespace(std::string* reason, bool* missing) {
  *missing = false;
  if (geteuid() != 0) {
    *missing = true;
    *reason = "not root: a mount namespace of its own needs root";
    return false;
  }
  if (!SingleThreaded(reason)) return false;
  if (unshare(CLONE_NEWNS) != 0) {
    *missing = NotAllowed(errno);
    *reason = Errno("unshare of the mount namespace");
    return false;
  }
  // Without this the mounts made in the namespace would propagate to the
  // machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  if (errno != EINVAL) {
    *reason = Errno("making the mounts private");
    return false;
  }
  // The root directory is not a mount point, so it cannot be made private:
  // a chroot. It becomes one by being bound onto itself.
  return BindRootOntoItself(reason, missing);
}

bool EnterSandbox() {
  if (gActive) return true;
  gMissing = false;
  if (geteuid() != 0) {
    gMissing = true;
    gReason = "not root: private network and mount namespaces need root";
    return false;
  }
  if (!SingleThreaded(&gReason)) return false;
  if (unshare(CLONE_NEWNET) != 0) {
    gMissing = NotAllowed(errno);
    gReason = Errno("unshare of the network namespace");
    return false;
  }
  if (!EnterPrivateMountNamespace(&gReason, &gMissing)) return false;
  std::string error;
  if (!LoopbackUp(&error)) {
    gReason = error;
    return false;
  }
  gActive = true;
  gReason.clear();
  return true;
}

bool InSandbox() { return gActive; }
bool SandboxStatus::missing() const { return !gActive && gMissing; }
const std::string& SandboxReason() { return gReason; }

std::string SystemCaBundlePath() {
  std::string path;
  if (FILE* pipe = popen("curl-config --ca 2>/dev/null", "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) path.append(buf, n);
    pclose(pipe);
  }
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  if (path.empty() || access(path.c_str(), R_OK) != 0) path = "/etc/ssl/certs/ca-certificates.crt";
  return path;
}

bool RouteToLoopback(const std::string& host, const std::string& caPem, std::string* error) {
  return RouteToLoopback(std::vector<std::string>{host}, caPem, error);
}

bool RouteToLoopback(const std::vector<std::string>& hostNames, const std::string& caPem,
                     std::string* error) {
  if (!gActive) {
    *error = "not in the sandbox: " + gReason;
    return false;
  }
  UnmountAll();  // read the machine's files, not an earlier route's
  const std::string bundle = SystemCaBundlePath();
  std::string hosts, cas;
  ReadFile("/etc/hosts", &hosts);
  if (!ReadFile(bundle, &cas)) {
    *error = "cannot read the CA bundle " + bundle;
    return false;
  }
  // The first match wins, so these lines go before the machine's own.
  std::string ours;
  for (const std::string& host : hostNames) ours += "127.0.0.1\t" + host + "\n";
  hosts = ours + hosts;
  if (!cas.empty() && cas.back() != '\n') cas += '\n';
  cas += caPem;

  char dirTemplate[] = "/tmp/zantrel-sandbox-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    *error = Errno("mkdtemp");
    return false;
  }
  const std::string dir = dirTemplate;
  const std::vector<std::pair<std::string, std::string>> files = {{dir + "/hosts", "/etc/hosts"},
                                                                  {dir + "/ca-bundle.crt", bundle}};
  bool ok = WriteFile(files[0].first, hosts) && WriteFile(files[1].first, cas);
  if (!ok) *error = "cannot write " + dir;
  for (const auto& [source, target] : files) {
    if (!ok) break;
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *error = Errno("bind mount over " + target);
      ok = false;
      break;
    }
    gMounted.push_back(target);
  }
  // The mounts keep the files alive; nothing stays behind in /tmp.
  for (const auto& file : files) unlink(file.first.c_str());
  rmdir(dir.c_str());
  if (!ok) UnmountAll();
  return ok;
}

}  // namespace testing_support
