/*
 * Implements Duktape's allocation hooks on the Heap passed as udata. Each allocation or growth
 * first asks the heap's Admit about the bytes the arena would newly take. A refusal returns null,
 * which Duktape treats as out of memory. Otherwise the block comes from the arena and Taken
 * records the peak of held bytes.
 */
#include "platform/script/HeapAllocator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/script/EngineHeap.h"

namespace platform::script::detail {

void* HeapAlloc(void* udata, duk_size_t size) {
  auto* heap = static_cast<Heap*>(udata);
  if (size > SIZE_MAX / 2) return nullptr;
  if (!heap->Admit(heap->arena.Cost(size), size)) return nullptr;
  void* p = heap->arena.Alloc(size);
  heap->Taken();
  return p;
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
  // With no block, a realloc is an allocation.
  if (!ptr) return HeapAlloc(udata, size);
  auto* heap = static_cast<Heap*>(udata);
  if (size > SIZE_MAX / 2) return nullptr;
  std::size_t cost = heap->arena.GrowthCost(ptr, size);
  // A block that shrinks in place is never refused: Duktape shrinks while it
  // collects and unwinds, too.
  bool shrinks = size <= Arena::SizeOf(ptr) && cost == 0;
  if (!shrinks && !heap->Admit(cost, size)) return nullptr;
  void* p = heap->arena.Realloc(ptr, size);
  heap->Taken();
  return p;
}

void HeapFree(void* udata, void* ptr) {
  if (ptr) static_cast<Heap*>(udata)->arena.Free(ptr);
}

void Fatal(void*, const char* message) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "");
  std::abort();
}

}  // namespace platform::script::detail
