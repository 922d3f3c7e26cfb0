#pragma once
// Internal to the run directory: the directory that tests put in place of
// the program file's (RunDirTesting.h). Nothing of the program sets it.

#include <mutex>
#include <string>

namespace platform::sys::detail {

extern std::mutex gRunDirMutex;
extern std::string gRunDirOverride;  // guarded by gRunDirMutex; empty: none

}  // namespace platform::sys::detail
