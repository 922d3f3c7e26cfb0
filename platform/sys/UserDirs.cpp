/*
 * ProcessUserEnvironment takes a snapshot and leaves the password lookup as a function, and
 * UserDataHome applies the base directory rules to that snapshot.
 */
#include "platform/sys/UserDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string PasswdHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf gives no bound, the buffer starts at 4096 bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{}, *found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small: it doubles while under 1 MiB, and past that the error
    // ends the lookup with an empty home.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
  }
}

// The rules take only absolute paths; anything else counts as not set.
bool Usable(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

UserEnvironment ProcessUserEnvironment() {
  return {EnvironmentValue("XDG_DATA_HOME"), EnvironmentValue("HOME"), PasswdHome};
}

std::string UserDataHome(const UserEnvironment& environment) {
  if (Usable(environment.xdgDataHome)) return WithoutTrailingSeparators(*environment.xdgDataHome);
  std::optional<std::string> home = environment.home;
  // The password database is asked only when HOME is unset, empty or relative.
  if (!Usable(home) && environment.accountHome) home = environment.accountHome();
  if (!Usable(home)) return {};
  home = WithoutTrailingSeparators(*home);
  // HOME "/home/a/" gives "/home/a/.local/share"; a home of "/" gives "/.local/share", not
  // "//.local/share".
  return (*home == "/" ? std::string() : *home) + "/.local/share";
}

}  // namespace platform
