#include "tests/support/Sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace testing_support {
namespace {

bool gActive = false;
std::string gReason = "the sandbox was not entered";
std::vector<std::string> gMounted;  // targets bind-mounted by RouteToLoopback

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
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

bool EnterSandbox() {
  if (gActive) return true;
  if (geteuid() != 0) {
    gReason = "not root: private network and mount namespaces need root";
    return false;
  }
  const int threads = ThreadCount();
  if (threads != 1) {
    gReason = "the process already runs " + std::to_string(threads) +
              " threads: a mount namespace can only be entered with one";
    return false;
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    gReason = Errno("unshare of the network and mount namespaces");
    return false;
  }
  // Without this the bind mounts below would propagate to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    gReason = Errno("making the mounts private");
    return false;
  }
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
  // The first match wins, so this line goes before the machine's own.
  hosts = "127.0.0.1\t" + host + "\n" + hosts;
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
