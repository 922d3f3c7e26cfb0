#pragma once
// Internal to the file services: the parts of a file system path.

#include <string>

namespace platform::files::detail {

// The directory part of `fsPath`: "." for a bare name, "/" at the root.
std::string DirectoryOf(const std::string& fsPath);
// The last part of `fsPath`.
std::string NameOf(const std::string& fsPath);

}  // namespace platform::files::detail
