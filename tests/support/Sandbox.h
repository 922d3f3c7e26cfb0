#pragma once
// A private network and mount namespace in which an unmodified program
// reaches a loopback server under a real host name: the process gets a
// loopback-only network of its own, a hosts file that names 127.0.0.1 for
// that host, and a CA bundle that also trusts a test CA. Both files are bind
// mounts seen only inside the namespace; nothing outside it changes, and
// everything goes away with the last process in it.
//
// Entering needs root (or the namespace capabilities) and a process that runs
// a single thread, so it is done first thing in main, before GoogleTest,
// OpenSSL or Qt can start threads: zantrel_test(... SANDBOX) links such a
// main. Children inherit the sandbox.

#include <string>
#include <vector>

namespace testing_support {

// Enters the namespaces and brings loopback up. Returns false, with the
// reason in SandboxReason(), where that is impossible here.
bool EnterSandbox();
bool InSandbox();
const std::string& SandboxReason();

// The sandbox for ZANTREL_REQUIRE (tests/support/TestMain.h): missing where
// this machine does not allow it (not root, no right to make namespaces, a
// root directory that cannot be given private mounts); any other reason it
// is not there is a fault.
class SandboxStatus {
 public:
  bool ok() const { return InSandbox(); }
  bool missing() const;
  const std::string& reason() const { return SandboxReason(); }
};

// A mount namespace of the calling process's own, whose mounts do not reach
// the rest of the machine, and that goes away with its last process. Needs
// root and a single thread. Where the root directory is not a mount point (a
// chroot) it becomes one, bound onto itself inside the namespace, unless the
// mounts around it share with the rest of the machine (that bind would show
// there too): then the reason says how to start the tests instead. False with
// the reason where it cannot be done; `missing` tells whether that is because
// this machine does not allow it.
bool EnterPrivateMountNamespace(std::string* reason, bool* missing);

// Inside the sandbox: makes `host` resolve to 127.0.0.1 and adds `caPem` to
// the system CA bundle that programs load. A later call replaces the earlier
// one. False, with the reason in `error`, when it cannot be done.
bool RouteToLoopback(const std::string& host, const std::string& caPem, std::string* error);
// The same for every host of `hostNames`; none leaves only the machine's own
// names (a name it does not list then does not resolve: the sandbox has no
// network beyond loopback).
bool RouteToLoopback(const std::vector<std::string>& hostNames, const std::string& caPem,
                     std::string* error);

// The CA bundle file that libcurl was built to load.
std::string SystemCaBundlePath();

}  // namespace testing_support
