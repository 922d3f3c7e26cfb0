#pragma once
// Where the user's own files go, by the freedesktop base directory rules:
// the data directory is $XDG_DATA_HOME when that is an absolute path, and
// otherwise $HOME/.local/share, with the home directory from the password
// database when HOME is not an absolute path either.

#include <functional>
#include <optional>
#include <string>

namespace platform {

// What the data directory is found from. Values are file system paths.
struct UserEnvironment {
  std::optional<std::string> xdgDataHome;  // nullopt: not set
  std::optional<std::string> home;
  // The user's home directory from the password database; empty when there
  // is none. Asked only when HOME does not do.
  std::function<std::string()> accountHome;
};

// The process's environment as it is now, and the password database's entry
// of the user it runs as.
UserEnvironment ProcessUserEnvironment();

// A variable of the process's environment; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The user's data directory, without a trailing separator; empty when
// neither the environment nor the password database names a usable one.
std::string UserDataHome(const UserEnvironment& environment);

}  // namespace platform
