/*
 * Reads the environment and runs commands through popen, gathering all output before pclose
 * reports how the shell ended.
 */
#include "tests/support/Shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result RunShell(const std::string& command, bool stderrToo) {
  Result r;
  if (FILE* pipe = popen((command + (stderrToo ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int status = pclose(pipe);
    // A shell killed by a signal gives -1, as does a popen that failed, since status starts at
    // that value.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

}  // namespace testing_support
