#pragma once
// Internal to the script engine: reading the value that a call gave, inside
// the engine, and letting go of a raw value held in the heap's stash.

#include <cstdint>

#include "duktape.h"
#include "platform/script/EngineHeap.h"

namespace platform::script::detail {

enum class Kind { kNone, kNumber, kBool, kText, kRaw };

// What a protected read leaves behind: a primitive on the stack top.
struct Read {
  Kind kind;
  duk_int_t type = DUK_TYPE_NONE;  // of the value as the script gave it
  bool symbol = false;
  std::uint64_t key = 0;  // kRaw of an object: where the stash holds it
};

// Runs inside duk_safe_call on the result value (`udata` is the Read).
// Objects are turned into their text here, since that may run script code
// and throw; a string or a primitive is left on the stack for the caller to
// read without allocating. A kRaw read of an object keeps it in the heap's
// stash under its key.
duk_ret_t ReadInside(duk_context* ctx, void* udata);

// Drops the stash's reference to the raw value kept under `key`.
void ReleaseStashed(Heap& heap, std::uint64_t key);

}  // namespace platform::script::detail
