#pragma once
// Whether this process may write somewhere. Paths are GBK texts. Throws
// ThreadEnded when the calling worker's end was requested.

#include <string_view>

namespace platform {

// 0 when this process may write to `path`: make and remove entries in it for
// a directory, change it for a file. Otherwise why not, as an errno value
// (EACCES, EROFS, ENOENT, ...).
int WriteAccess(std::string_view path);

}  // namespace platform
