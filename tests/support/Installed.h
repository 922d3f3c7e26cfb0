#pragma once
// A guard that puts a test's own run directory in place for its scope and
// the program's own back at its end, so no test has to undo by hand what it
// put in place.

#include <string>

#include "platform/sys/RunDir.h"
#include "platform/sys/RunDirTesting.h"

namespace testing_support {

// The run directory that the platform's own files (the browser page, the
// icon) and the current directory at start-up come from.
class InstalledRunDirectory {
 public:
  explicit InstalledRunDirectory(const std::string& path) { platform::OverrideRunDirectory(path); }
  ~InstalledRunDirectory() { platform::OverrideRunDirectory(""); }
  InstalledRunDirectory(const InstalledRunDirectory&) = delete;
  InstalledRunDirectory& operator=(const InstalledRunDirectory&) = delete;
};

}  // namespace testing_support
