// The script engine on Duktape. Every Duktape call that may throw a Duktape
// error (which is a longjmp) runs inside a protected call, and no C++
// exception ever crosses Duktape's frames: the callbacks only set flags and
// return, and ThreadEnded is thrown once Duktape has returned.
//
// The pieces: EngineHeap (one heap with its memory and budget), HeapPool (the
// heaps of ended engines), HeapAllocator (Duktape's allocator on the heap's
// Arena and Budget), ResultRead (reading a call's value), EngineText (GBK to
// the engine's texts and back), CodeCache (compiled code) and DuktapeHooks
// (the time-out and stack checks); this file holds the engine.
#include "platform/script/ScriptEngine.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "duktape.h"
#include "platform/script/Budget.h"
#include "platform/script/CodeCache.h"
#include "platform/script/EngineHeap.h"
#include "platform/script/EngineText.h"
#include "platform/script/HeapPool.h"
#include "platform/script/ResultRead.h"
#include "platform/script/StackScope.h"
#include "platform/thread/Thread.h"

namespace platform {
namespace {

using script::detail::CallScope;
using script::detail::CodeKind;
using script::detail::CompileCode;
using script::detail::FromEngineText;
using script::detail::Heap;
using script::detail::HeapPool;
using script::detail::kCollectGrowth;
using script::detail::Kind;
using script::detail::NewHeap;
using script::detail::Read;
using script::detail::ReadInside;
using script::detail::ReleaseStashed;
using script::detail::ShareHeap;
using script::detail::StackScope;
using script::detail::ToEngineText;

// Room that a call needs to start; see HasRoom().
constexpr std::size_t kHeadroom = std::size_t{256} << 10;

class DukEngine final : public ScriptEngine {
 public:
  explicit DukEngine(std::shared_ptr<Heap> heap) : heap_(std::move(heap)) {}

  bool SetLanguage(std::string_view language) override {
    CheckEnd();
    language_ = text::EqualsAsciiNoCase(language, "JavaScript") ||
                text::EqualsAsciiNoCase(language, "JScript");
    last_ = language_ ? ScriptFailure::kNone : ScriptFailure::kNoLanguage;
    return language_;
  }

  bool AddCode(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kNone};
    return Run(code, true, read);
  }
  bool Eval(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kNone};
    return Run(code, false, read);
  }

  double EvalNumber(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kNumber};
    if (!Run(code, false, read)) return 0;
    duk_context* ctx = heap_->ctx;
    double value = 0;
    bool ok = true;
    switch (read.type) {
      case DUK_TYPE_UNDEFINED:
        break;
      case DUK_TYPE_BOOLEAN:
        value = duk_get_boolean(ctx, -1) ? -1 : 0;
        break;
      case DUK_TYPE_NUMBER:
        value = duk_get_number(ctx, -1);
        break;
      default:
        ok = StringOnTop(read) && text::ParseDecimal(TopString(), value);
        break;
    }
    return Converted(ok) ? value : 0;
  }

  bool EvalBool(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kBool};
    if (!Run(code, false, read)) return false;
    duk_context* ctx = heap_->ctx;
    bool value = false;
    bool ok = true;
    switch (read.type) {
      case DUK_TYPE_UNDEFINED:
        break;
      case DUK_TYPE_BOOLEAN:
        value = duk_get_boolean(ctx, -1) != 0;
        break;
      case DUK_TYPE_NUMBER:
        value = duk_get_number(ctx, -1) != 0;  // NaN is true too
        break;
      default:
        if (!StringOnTop(read)) {
          ok = false;
        } else {
          std::string_view s = TopString();
          double number = 0;
          if (text::EqualsAsciiNoCase(s, "true") || text::EqualsAsciiNoCase(s, "false")) {
            value = text::EqualsAsciiNoCase(s, "true");
          } else if (text::ParseDecimal(s, number)) {
            value = number != 0;
          } else {
            ok = false;
          }
        }
        break;
    }
    return Converted(ok) && value;
  }

  text::Text EvalText(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kText};
    if (!Run(code, false, read)) return {};
    duk_context* ctx = heap_->ctx;
    text::Text value;
    bool ok = true;
    switch (read.type) {
      case DUK_TYPE_UNDEFINED:
        break;
      case DUK_TYPE_BOOLEAN:
        value = duk_get_boolean(ctx, -1) ? "true" : "false";
        break;
      default:
        ok = StringOnTop(read);
        if (ok) value = FromEngineText(TopString());
        break;
    }
    return Converted(ok) ? value : text::Text();
  }

  ScriptValue EvalValue(std::string_view code) override {
    StackScope scope(heap_->ctx);
    Read read{Kind::kRaw};
    read.key = heap_->nextKey++;
    if (!Run(code, false, read)) return {};
    ScriptValueType type = ScriptValueType::kOther;
    std::shared_ptr<void> hold;
    switch (read.type) {
      case DUK_TYPE_UNDEFINED:
        type = ScriptValueType::kUndefined;
        break;
      case DUK_TYPE_NULL:
        type = ScriptValueType::kNull;
        break;
      case DUK_TYPE_BOOLEAN:
        type = ScriptValueType::kBoolean;
        break;
      case DUK_TYPE_NUMBER:
        type = ScriptValueType::kNumber;
        break;
      case DUK_TYPE_STRING:
        type = read.symbol ? ScriptValueType::kOther : ScriptValueType::kString;
        break;
      case DUK_TYPE_OBJECT:
      case DUK_TYPE_LIGHTFUNC:
      case DUK_TYPE_BUFFER:
        type = ScriptValueType::kObject;
        hold = std::shared_ptr<void>(
            nullptr, [heap = heap_, key = read.key](void*) { ReleaseStashed(*heap, key); });
        break;
      default:
        break;
    }
    return ScriptValue(type, std::move(hold));
  }

  ScriptFailure LastFailure() const override { return last_; }
  ScriptHeapUse HeapUse() const override {
    return {heap_->arena.Live(), heap_->peak, heap_->budget.HardCap()};
  }

 private:
  // Runs `code` and, when it ran through, reads its value in a protected
  // call. On success the read value is on the stack top; whatever the call
  // leaves there goes with the caller's StackScope. Throws ThreadEnded once
  // Duktape has returned when the thread's end was requested.
  bool Run(std::string_view code, bool program, Read& read) {
    CheckEnd();
    if (!language_) {
      last_ = ScriptFailure::kNoLanguage;
      return false;
    }
    std::string buffer;
    std::string_view source = ToEngineText(code, buffer);
    Heap& heap = *heap_;
    duk_context* ctx = heap.ctx;
    if (!HasRoom()) {
      last_ = ScriptFailure::kMemory;
      return false;
    }
    bool ok;
    {
      CallScope call(heap.budget, CurrentStopToken());
      if (program) {
        ok = CompileCode(ctx, source, CodeKind::kProgram) && duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS;
      } else {
        ok = CompileCode(ctx, source, CodeKind::kEval);
        if (ok) {
          duk_push_global_object(ctx);
          ok = duk_pcall_method(ctx, 0) == DUK_EXEC_SUCCESS;
        }
      }
      if (ok && read.kind != Kind::kNone) {
        ok = duk_safe_call(ctx, ReadInside, &read, 1, 1) == DUK_EXEC_SUCCESS;
      }
      if (ok) {
        last_ = ScriptFailure::kNone;
      } else {
        last_ = heap.budget.Doomed() ? heap.budget.Doom() : ScriptFailure::kScript;
      }
    }
    CheckEnd();
    return ok;
  }

  // Before each call. Our configuration has no voluntary collection (it made
  // every new heap collect at once, a good part of what an engine costs), so
  // garbage in reference cycles goes when the heap meets its limit, and here
  // between calls once the heap has doubled since the last collection.
  //
  // A heap that its script has filled with live data would make every later
  // allocation fail only after Duktape's last-ditch collections, each a pass
  // over the whole heap: calls on it would take long and fail anyway. Such an
  // engine fails its calls at once instead.
  bool HasRoom() {
    Heap& heap = *heap_;
    if (heap.exhausted) return false;
    const std::size_t softCap = heap.budget.SoftCap();
    std::size_t headroom = std::min(softCap / 8, kHeadroom);
    auto room = [&] {
      std::size_t live = heap.arena.Live();
      return live < softCap && softCap - live >= headroom;
    };
    if (heap.arena.Live() < heap.collectAt && room()) return true;
    duk_gc(heap.ctx, 0);
    heap.collectAt = heap.arena.Live() * 2 + kCollectGrowth;
    heap.exhausted = !room();
    return !heap.exhausted;
  }

  bool StringOnTop(const Read& read) const {
    return duk_get_type(heap_->ctx, -1) == DUK_TYPE_STRING && !read.symbol &&
           !duk_is_symbol(heap_->ctx, -1);
  }
  std::string_view TopString() const {
    duk_size_t n = 0;
    const char* s = duk_get_lstring(heap_->ctx, -1, &n);
    return s ? std::string_view(s, n) : std::string_view();
  }
  // A value that did not convert is a failure of the call.
  bool Converted(bool ok) {
    if (!ok) last_ = ScriptFailure::kScript;
    return ok;
  }

  std::shared_ptr<Heap> heap_;
  bool language_ = false;
  ScriptFailure last_ = ScriptFailure::kNone;
};

}  // namespace

std::shared_ptr<ScriptEngine> CreateScriptEngine(const ScriptLimits& limits) {
  CheckEnd();
  std::unique_ptr<Heap> heap = HeapPool::Instance().Take(limits.heapCap);
  if (heap) {
    heap->Renew(limits);
  } else {
    heap = NewHeap(limits);
    if (!heap) return nullptr;
  }
  return std::make_shared<DukEngine>(ShareHeap(std::move(heap)));
}

}  // namespace platform
