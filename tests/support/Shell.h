#pragma once
// Shell commands for the tests that drive the build's own tools (cmake,
// cpack, dpkg and the validators): an environment variable read as text, and
// a command's exit status with what it printed.

#include <string>

namespace testing_support {

// The variable's value; empty when it is not set.
std::string Env(const char* name);

struct Result {
  int status = -1;  // -1 when it could not start or did not exit normally
  std::string output;
};

// Runs a shell command; its exit status and what it printed, stderr too
// unless `stderrToo` is false (stderr is then thrown away).
Result RunShell(const std::string& command, bool stderrToo = true);

}  // namespace testing_support
