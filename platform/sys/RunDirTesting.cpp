/*
 * Sets the run directory override under its lock, dropping trailing slashes but keeping a lone
 * "/".
 */
#include "platform/sys/RunDirTesting.h"

#include "platform/sys/RunDirOverride.h"

namespace platform {

using sys::detail::gRunDirMutex;
using sys::detail::gRunDirOverride;

void OverrideRunDirectory(const std::string& path) {
  std::lock_guard lock(gRunDirMutex);
  gRunDirOverride = path;
  while (gRunDirOverride.size() > 1 && gRunDirOverride.back() == '/') gRunDirOverride.pop_back();
}

}  // namespace platform
