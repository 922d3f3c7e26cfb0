/*
 * Defines the alert flag and worker handle, both starting at zero.
 */
#include "monitor/Globals.h"

namespace monitor {

std::atomic<std::int32_t> AlertFlag{0};
std::atomic<platform::ThreadHandle> WorkerThread{0};

}  // namespace monitor
