#pragma once
// Guards that put a test's own platform service in place for their scope
// and the program's default back at its end, so no test has to undo by hand
// what it installed.

#include <string>

#include "platform/clock/Clock.h"
#include "platform/sys/RunDirTesting.h"

namespace testing_support {

// The clock that platform::TheClock() answers with.
class InstalledClock {
 public:
  explicit InstalledClock(platform::Clock& clock) { platform::InstallClock(&clock); }
  ~InstalledClock() { platform::InstallClock(nullptr); }
  InstalledClock(const InstalledClock&) = delete;
  InstalledClock& operator=(const InstalledClock&) = delete;
};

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
