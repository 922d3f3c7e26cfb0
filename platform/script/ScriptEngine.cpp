// The script engine on Duktape. Every Duktape call that may throw a Duktape
// error (which is a longjmp) runs inside a protected call, and no C++
// exception ever crosses Duktape's frames: the callbacks below only set flags
// and return, and ThreadEnded is thrown once Duktape has returned.
//
// The pieces: Arena (the heap's memory), Budget (the time and heap limits of
// a call), EngineText (GBK to the engine's texts and back) and CodeCache
// (compiled code); this file holds the heap, its Duktape hooks and the
// engine.
#include "platform/script/ScriptEngine.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "duktape.h"
#include "platform/script/Arena.h"
#include "platform/script/Budget.h"
#include "platform/script/CodeCache.h"
#include "platform/script/EngineText.h"
#include "platform/thread/Thread.h"

namespace platform {
namespace {

using script::detail::Arena;
using script::detail::Budget;
using script::detail::CallScope;
using script::detail::CodeKind;
using script::detail::CompileCode;
using script::detail::FromEngineText;
using script::detail::ToEngineText;

std::atomic<std::size_t> gLiveHeaps{0};

// Room that a call needs to start; see HasRoom().
constexpr std::size_t kHeadroom = std::size_t{256} << 10;
// Growth of the live data, beyond a doubling, that calls for a collection.
constexpr std::size_t kCollectGrowth = std::size_t{1} << 20;

// One Duktape heap with its memory and its budget. Owned through shared_ptr
// by the engine and by raw values still held; when the last of them goes,
// the heap goes back to the pool (see HeapPool below) or ends.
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
  bool exhausted = false;      // filled with live data; see HasRoom()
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

// Heaps whose engines have ended, restored to their image and ready for the
// next engine: most of a new heap's cost is Duktape building its built-ins,
// and a restore is a copy of the bytes. A few are kept, for the process; any
// thread takes them (a heap serves one thread at a time).
class HeapPool {
 public:
  static constexpr std::size_t kIdleMax = 4;

  static HeapPool& Instance() {
    static HeapPool* pool = new HeapPool;  // outlives every thread
    return *pool;
  }

  // An idle heap whose start fits `cap`; nullptr when there is none.
  std::unique_ptr<Heap> Take(std::size_t cap) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (idle_[i]->startPeak <= cap) {
        std::unique_ptr<Heap> heap(idle_[i]);
        idle_[i] = idle_[--count_];
        return heap;
      }
    }
    return nullptr;
  }

  // Restores a heap that has an image and keeps it while there is room;
  // otherwise it ends.
  void Give(std::unique_ptr<Heap> heap) {
    if (!heap->HasImage() || Idle() >= kIdleMax) return;
    heap->arena.Restore();
    std::lock_guard lock(mutex_);
    if (count_ < kIdleMax) idle_[count_++] = heap.release();
  }

  std::size_t Idle() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  Heap* idle_[kIdleMax] = {};
  std::size_t count_ = 0;
};

// The deleter of a heap's shared_ptr.
void EndHeap(Heap* heap) {
  --gLiveHeaps;
  HeapPool::Instance().Give(std::unique_ptr<Heap>(heap));
}

// --- Duktape's allocator and fatal handler -----------------------------------

void* HeapAlloc(void* udata, duk_size_t size) {
  auto* heap = static_cast<Heap*>(udata);
  if (size > SIZE_MAX / 2) return nullptr;
  if (!heap->Admit(heap->arena.Cost(size), size)) return nullptr;
  void* p = heap->arena.Alloc(size);
  heap->Taken();
  return p;
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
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

// Reached only for an error outside every protected call, which this file
// never makes; there is no way back into the program from here.
void Fatal(void*, const char* message) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "");
  std::abort();
}

// --- The value stack -----------------------------------------------------------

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

// --- Reading results -----------------------------------------------------------

enum class Kind { kNone, kNumber, kBool, kText, kRaw };

// What a protected read leaves behind: a primitive on the stack top.
struct Read {
  Kind kind;
  duk_int_t type = DUK_TYPE_NONE;  // of the value as the script gave it
  bool symbol = false;
  std::uint64_t key = 0;  // kRaw of an object: where the stash holds it
};

// Runs inside duk_safe_call on the result value. Objects are turned into
// their text here, since that may run script code and throw; a string or a
// primitive is left on the stack for the caller to read without allocating.
duk_ret_t ReadInside(duk_context* ctx, void* udata) {
  auto* read = static_cast<Read*>(udata);
  read->type = duk_get_type(ctx, -1);
  read->symbol = duk_is_symbol(ctx, -1) != 0;
  if (read->kind == Kind::kRaw) {
    if (read->type == DUK_TYPE_OBJECT || read->type == DUK_TYPE_LIGHTFUNC ||
        read->type == DUK_TYPE_BUFFER) {
      duk_push_heap_stash(ctx);
      duk_dup(ctx, -2);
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

// --- The engine ------------------------------------------------------------------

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

duk_ret_t SetUpGlobals(duk_context* ctx, void*) {
  // The Duktape object reaches finalizers (code that would run outside any
  // call's budget), coroutines and internals: a sandbox has no use for it.
  duk_push_global_object(ctx);
  duk_del_prop_string(ctx, -1, "Duktape");
  return 0;
}

// A heap built by Duktape, set up and with its image recorded; nullptr when
// it cannot be made. Throws ThreadEnded when the calling thread's end was
// requested.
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
  ++gLiveHeaps;
  std::shared_ptr<Heap> shared(heap.release(), EndHeap);
  return std::make_shared<DukEngine>(std::move(shared));
}

std::size_t LiveScriptHeaps() { return gLiveHeaps.load(); }

std::size_t IdleScriptHeaps() { return HeapPool::Instance().Idle(); }

}  // namespace platform

// --- The hooks that our Duktape configuration calls (see CMakeLists.txt) -----

// Duktape's time-out check, every 1024 instructions; `udata` is the heap.
extern "C" int zantrel_script_expired(void* udata) {
  return udata && static_cast<platform::Heap*>(udata)->budget.Expired() ? 1 : 0;
}

namespace {
// The lowest address that the calling thread's stack may reach before a
// script's recursion is cut off; 0 when unknown.
std::uintptr_t StackFloor() {
  thread_local std::uintptr_t floor = [] {
    std::uintptr_t result = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
        // Headroom for the frames between two checks, larger where the
        // sanitizers widen them.
#if defined(__SANITIZE_ADDRESS__)
        constexpr std::size_t kMargin = std::size_t{2} << 20;
#else
        constexpr std::size_t kMargin = std::size_t{512} << 10;
#endif
        result = reinterpret_cast<std::uintptr_t>(base) + std::min(size / 4, kMargin);
      }
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return floor;
}
}  // namespace

// Duktape checks the stack at every function call, and that is where a
// doomed call is ended too: the interrupt counter fires only every 1024
// instructions, and a loop calling a heavy built-in (a reverse of a big typed
// array) runs for many seconds in that many instructions.
extern "C" int zantrel_script_stack_low(void) {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t floor = StackFloor();
  if (floor != 0 && here < floor) return 1;
  platform::script::detail::Budget* budget = platform::script::detail::CallScope::Current();
  return budget && budget->Expired() ? 1 : 0;
}
