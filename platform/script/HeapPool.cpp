/*
 * Counts heaps in use and parks up to kIdleMax restored ones in a fixed array under a mutex.
 * ShareHeap's shared_ptr ends in EndHeap, which lowers the count and hands the heap to Give. Give
 * restores and parks the heap, or lets its unique_ptr destroy it. Take hands a new engine an idle
 * heap whose start peak fits its cap.
 */
#include "platform/script/HeapPool.h"

#include <atomic>

namespace platform {
namespace script::detail {
namespace {

std::atomic<std::size_t> gLiveHeaps{0};

// The deleter of a heap's shared_ptr.
void EndHeap(Heap* heap) {
  --gLiveHeaps;
  HeapPool::Instance().Give(std::unique_ptr<Heap>(heap));
}

}  // namespace

HeapPool& HeapPool::Instance() {
  static HeapPool* pool = new HeapPool;  // outlives every thread
  return *pool;
}

std::unique_ptr<Heap> HeapPool::Take(std::size_t cap) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    if (idle_[i]->startPeak <= cap) {
      std::unique_ptr<Heap> heap(idle_[i]);
      // The last idle heap fills the hole, so order is not kept.
      idle_[i] = idle_[--count_];
      return heap;
    }
  }
  return nullptr;
}

void HeapPool::Give(std::unique_ptr<Heap> heap) {
  // Checking before the restore avoids copying a heap that cannot be kept; the count is checked
  // again under the lock.
  if (!heap->HasImage() || Idle() >= kIdleMax) return;
  heap->arena.Restore();
  std::lock_guard lock(mutex_);
  if (count_ < kIdleMax) idle_[count_++] = heap.release();
}

std::size_t HeapPool::Idle() {
  std::lock_guard lock(mutex_);
  return count_;
}

std::shared_ptr<Heap> ShareHeap(std::unique_ptr<Heap> heap) {
  ++gLiveHeaps;
  return std::shared_ptr<Heap>(heap.release(), EndHeap);
}

}  // namespace script::detail

std::size_t LiveScriptHeaps() { return script::detail::gLiveHeaps.load(); }

std::size_t IdleScriptHeaps() { return script::detail::HeapPool::Instance().Idle(); }

}  // namespace platform
