#include "platform/script/EngineHeap.h"

#include "platform/script/HeapAllocator.h"
#include "platform/script/StackScope.h"
#include "platform/thread/Thread.h"

namespace platform::script::detail {
namespace {

duk_ret_t SetUpGlobals(duk_context* ctx, void*) {
  // The Duktape object reaches finalizers (code that would run outside any
  // call's budget), coroutines and internals: a sandbox has no use for it.
  duk_push_global_object(ctx);
  duk_del_prop_string(ctx, -1, "Duktape");
  return 0;
}

}  // namespace

std::unique_ptr<Heap> NewHeap(const ScriptLimits& limits) {
  auto heap = std::make_unique<Heap>(limits);
  heap->ctx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, heap.get(), Fatal);
  if (!heap->ctx) return nullptr;
  bool ok;
  {
    StackScope scope(heap->ctx);
    CallScope call(heap->budget, CurrentStopToken());
    ok = duk_safe_call(heap->ctx, SetUpGlobals, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
  }
  CheckEnd();  // before the null: a set-up that the end request cut short is no failure
  if (!ok) return nullptr;
  // Without an image (no memory for it) the heap serves, but is not pooled.
  heap->Snapshot();
  heap->collectAt = heap->arena.Live() * 2 + kCollectGrowth;
  return heap;
}

}  // namespace platform::script::detail
