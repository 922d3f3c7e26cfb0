#pragma once
// Internal to the script engine: the height of an engine's value stack.

#include "duktape.h"

namespace platform::script::detail {

// Puts the value stack back to its height at construction, however the scope
// is left: a call leaves its result there for reading, a failed call its
// error.
class StackScope {
 public:
  explicit StackScope(duk_context* ctx) : ctx_(ctx), top_(duk_get_top(ctx)) {}
  ~StackScope() { duk_set_top(ctx_, top_); }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;

 private:
  duk_context* ctx_;
  duk_idx_t top_;
};

}  // namespace platform::script::detail
