/*
 * Works on the engine stack inside protected calls. ReadInside reduces a call's result to a value
 * readable without allocation. For raw reads it keeps objects in the heap stash under an index.
 * ReleaseStashed deletes that index later.
 */
#include "platform/script/ResultRead.h"

#include "platform/script/StackScope.h"

namespace platform::script::detail {

duk_ret_t ReadInside(duk_context* ctx, void* udata) {
  auto* read = static_cast<Read*>(udata);
  read->type = duk_get_type(ctx, -1);
  read->symbol = duk_is_symbol(ctx, -1) != 0;
  if (read->kind == Kind::kRaw) {
    if (read->type == DUK_TYPE_OBJECT || read->type == DUK_TYPE_LIGHTFUNC ||
        read->type == DUK_TYPE_BUFFER) {
      duk_push_heap_stash(ctx);
      duk_dup(ctx, -2);
      // The stash's reference keeps the object alive once the stack is cleared, until
      // ReleaseStashed deletes this index.
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(read->key));
      duk_pop(ctx);
    }
    return 1;
  }
  switch (read->type) {
    case DUK_TYPE_OBJECT:
    case DUK_TYPE_LIGHTFUNC:
    case DUK_TYPE_BUFFER:
      duk_to_string(ctx, -1);  // its text stands for it
      break;
    case DUK_TYPE_NUMBER:
      // kNumber and kBool reads keep the number itself.
      if (read->kind == Kind::kText) duk_to_string(ctx, -1);
      break;
    default:
      break;
  }
  return 1;
}

void ReleaseStashed(Heap& heap, std::uint64_t key) {
  if (!heap.ctx) return;
  StackScope scope(heap.ctx);
  duk_safe_call(
      heap.ctx,
      [](duk_context* ctx, void* udata) -> duk_ret_t {
        duk_push_heap_stash(ctx);
        duk_del_prop_index(ctx, -1,
                           static_cast<duk_uarridx_t>(*static_cast<std::uint64_t*>(udata)));
        return 0;
      },
      &key, 0, 1);
}

}  // namespace platform::script::detail
