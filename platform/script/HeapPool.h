#pragma once
// Internal to the script engine: the heaps of ended engines, kept for new
// ones.

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/script/EngineHeap.h"

namespace platform::script::detail {

// Heaps whose engines have ended, restored to their image and ready for the
// next engine: most of a new heap's cost is Duktape building its built-ins,
// and a restore is a copy of the bytes. A few are kept, for the process; any
// thread takes them (a heap serves one thread at a time).
class HeapPool {
 public:
  static constexpr std::size_t kIdleMax = 4;

  static HeapPool& Instance();

  // An idle heap whose start fits `cap`; nullptr when there is none.
  std::unique_ptr<Heap> Take(std::size_t cap);

  // Restores a heap that has an image and keeps it while there is room;
  // otherwise it ends.
  void Give(std::unique_ptr<Heap> heap);

  std::size_t Idle();

 private:
  std::mutex mutex_;
  Heap* idle_[kIdleMax] = {};
  std::size_t count_ = 0;
};

// A heap put to use: it counts as live (LiveScriptHeaps) until its last
// owner lets go, and then goes back to the pool.
std::shared_ptr<Heap> ShareHeap(std::unique_ptr<Heap> heap);

}  // namespace platform::script::detail
