#pragma once
// Internal to the script engine: Duktape's allocator and fatal handler for
// an engine heap. `udata` is the Heap (EngineHeap.h): every block comes from
// its arena, and its budget may refuse one.

#include "duktape.h"

namespace platform::script::detail {

void* HeapAlloc(void* udata, duk_size_t size);
void* HeapRealloc(void* udata, void* ptr, duk_size_t size);
void HeapFree(void* udata, void* ptr);

// Reached only for an error outside every protected call, which the engine
// never makes; there is no way back into the program from here.
void Fatal(void*, const char* message);

}  // namespace platform::script::detail
