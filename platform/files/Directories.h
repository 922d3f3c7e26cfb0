#pragma once
// Making directories. Paths are GBK texts. Throws ThreadEnded when the
// calling worker's end was requested.

#include <string_view>

namespace platform {

// Makes the directory `path` and the missing ones above it, each new one
// open to its owner alone (0700), as the user's data directories are made.
// 0 when the directory is there afterwards, made now or before; otherwise
// why not, as an errno value (ENOTDIR: a file stands in the way).
int MakeDirectories(std::string_view path);

}  // namespace platform
