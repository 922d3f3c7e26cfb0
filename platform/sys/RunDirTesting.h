#pragma once
// A hook for tests only. It comes with the library
// zantrel_platform_sys_testing (RunDirTesting.cpp), which the program never
// links.

#include <string>

namespace platform {

// Points the run directory elsewhere; an empty path restores the program
// file's directory.
void OverrideRunDirectory(const std::string& path);

}  // namespace platform
