#pragma once
// Internal to the script engine: one Duktape heap with its memory and its
// budget.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "duktape.h"
#include "platform/script/Arena.h"
#include "platform/script/Budget.h"
#include "platform/script/ScriptEngine.h"

namespace platform::script::detail {

// Growth of the live data, beyond a doubling, that calls for a collection.
constexpr std::size_t kCollectGrowth = std::size_t{1} << 20;

// One Duktape heap with its memory and its budget. Owned through shared_ptr
// by the engine and by raw values still held; when the last of them goes,
// the heap goes back to the pool (see HeapPool.h) or ends.
//
// A new heap records its arena's image once the engine is set up; a heap
// from the pool has been restored to that image, so everything of Duktape's
// (which all lives in the arena) is as it was then, and Renew puts the
// fields below back as well.
struct Heap {
  explicit Heap(const ScriptLimits& limits) : budget(limits) {}
  // Duktape's own teardown runs three collections so that finalizers get
  // their turn, then frees block by block. Finalizers cannot be set here (the
  // Duktape object is gone), and every byte of the heap is the arena's, so
  // releasing the arena ends the heap just as well, at a fraction of the cost.
  ~Heap() = default;  // with the arena
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  Budget budget;
  Arena arena;
  duk_context* ctx = nullptr;  // lives in the arena
  std::size_t peak = 0;        // of arena.Held()
  bool exhausted = false;      // filled with live data; see HasRoom() in ScriptEngine.cpp
  std::size_t collectAt = 0;   // live bytes that call for a collection; see HasRoom()
  std::uint64_t nextKey = 0;   // stash keys of raw values
  // The peak of a new heap, kept with the image; 0 while there is no image.
  std::size_t startPeak = 0;

  // May the heap take `extra` more bytes from the system for a block of
  // `block` bytes? Outside a call, a block that the arena has at hand needs
  // no checks.
  bool Admit(std::size_t extra, std::size_t block) {
    if (extra == 0 && !budget.Armed()) return true;
    return budget.Admit(arena.Held(), extra, block);
  }
  void Taken() { peak = std::max(peak, arena.Held()); }

  // Once the engine is set up: records the image that Restore goes back to.
  void Snapshot() {
    if (arena.Snapshot()) startPeak = peak;
  }
  bool HasImage() const { return arena.HasImage(); }
  // Once the arena is back to its image: the fields of a new heap, with
  // `limits`.
  void Renew(const ScriptLimits& limits) {
    budget = Budget(limits);
    peak = startPeak;
    exhausted = false;
    collectAt = arena.Live() * 2 + kCollectGrowth;
    nextKey = 0;
  }
};

// A heap built by Duktape, set up and with its image recorded; nullptr when
// it cannot be made. Throws ThreadEnded when the calling thread's end was
// requested.
std::unique_ptr<Heap> NewHeap(const ScriptLimits& limits);

}  // namespace platform::script::detail
