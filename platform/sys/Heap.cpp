#include "platform/sys/Heap.h"

#include <malloc.h>

namespace platform {

namespace {

// The C library's own default, fixed here: setting it stops the library from
// moving it (and the trim threshold with it).
constexpr int kLargeBlockBytes = 128 * 1024;

}  // namespace

void ReturnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

}  // namespace platform
