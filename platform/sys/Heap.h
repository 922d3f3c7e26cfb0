#pragma once
// How the process's heap gives memory back.

namespace platform {

// From now on, blocks of 128 KiB and more are mapped on their own and go
// back to the system when freed. By default the C library raises that bound
// after each large block freed, up to 32 MiB, and keeps what such blocks
// leave in its heap: an answer of a megabyte would leave the resident size a
// few megabytes higher for good after each new largest answer. Call once,
// before other threads start.
void ReturnLargeBlocksToTheSystem();

}  // namespace platform
