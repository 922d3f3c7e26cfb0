/*
 * Compiles script text through a process-wide cache of Duktape bytecode. CompileCode first asks
 * Find for the exact text and kind and loads the copied bytecode; on a miss it compiles the text.
 * It dumps and adds the bytecode only when SeenBefore finds the text's key among the keys noted by
 * recent compiles. Find moves a hit to the front and Add drops the back entry, so the least
 * recently used entry goes first. All three methods take the one mutex, so threads share the
 * cache.
 */
#include "platform/script/CodeCache.h"

#include <cstring>
#include <functional>

namespace platform::script::detail {
namespace {

// Called with no arguments: duk_load_function needs the bytecode as a buffer on the stack, and it
// leaves the function, the one return value.
duk_ret_t LoadInside(duk_context* ctx, void* udata) {
  auto* bytecode = static_cast<std::vector<unsigned char>*>(udata);
  void* buffer = duk_push_fixed_buffer(ctx, bytecode->size());
  std::memcpy(buffer, bytecode->data(), bytecode->size());
  duk_load_function(ctx);
  return 1;
}

// Dumping consumes its value, so a copy is dumped; the function stays below its bytecode.
duk_ret_t DumpInside(duk_context* ctx, void*) {
  duk_dup(ctx, 0);
  duk_dump_function(ctx);
  return 2;  // the function, and its bytecode
}

}  // namespace

CodeCache& CodeCache::Instance() {
  static CodeCache* cache = new CodeCache;  // outlives every thread
  return *cache;
}

// Example: hash 6 with kEval (1) gives (12 | 1) ^ 2 = 15; the kind only reaches bits above bit 0,
// so the key stays odd.
std::size_t CodeCache::Key(CodeKind kind, std::string_view source) {
  // Never 0, the value of an empty slot.
  return (std::hash<std::string_view>{}(source) << 1 | 1) ^ static_cast<std::size_t>(kind) << 1;
}

bool CodeCache::Find(CodeKind kind, std::string_view source, std::vector<unsigned char>& bytecode) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->kind == kind && it->source == source) {
      // splice keeps `it` valid, so it still reads the moved entry.
      entries_.splice(entries_.begin(), entries_, it);
      bytecode = it->bytecode;
      return true;
    }
  }
  return false;
}

bool CodeCache::SeenBefore(CodeKind kind, std::string_view source) {
  const std::size_t key = Key(kind, source);
  std::lock_guard lock(mutex_);
  for (std::size_t k : seen_)
    if (k == key) return true;
  // Overwrites the oldest slot in turn, so only the last kSeen new keys are remembered.
  seen_[seenNext_] = key;
  seenNext_ = (seenNext_ + 1) % kSeen;
  return false;
}

void CodeCache::Add(CodeKind kind, std::string_view source, const unsigned char* bytecode,
                    std::size_t n) {
  std::lock_guard lock(mutex_);
  // Two threads may compile the same text between Find and Add; the later copy is dropped.
  for (const Entry& e : entries_)
    if (e.kind == kind && e.source == source) return;
  entries_.push_front(
      {kind, std::string(source), std::vector<unsigned char>(bytecode, bytecode + n)});
  if (entries_.size() > kEntries) entries_.pop_back();
}

bool CompileCode(duk_context* ctx, std::string_view source, CodeKind kind) {
  CodeCache& cache = CodeCache::Instance();
  // Longer texts are neither looked up nor noted.
  const bool cacheable = source.size() <= CodeCache::kMaxSource;
  if (cacheable) {
    std::vector<unsigned char> bytecode;
    if (cache.Find(kind, source, bytecode)) {
      return duk_safe_call(ctx, LoadInside, &bytecode, 0, 1) == DUK_EXEC_SUCCESS;
    }
  }
  const duk_uint_t flags = kind == CodeKind::kEval ? DUK_COMPILE_EVAL : 0;
  if (duk_pcompile_lstring(ctx, flags, source.data(), source.size()) != DUK_EXEC_SUCCESS) {
    return false;
  }
  // On a first sighting only the key is noted, so the text costs no dump.
  if (!cacheable || !cache.SeenBefore(kind, source)) return true;
  if (duk_safe_call(ctx, DumpInside, nullptr, 1, 2) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);  // [error undefined]: the function went into the call, its error stays
    return false;
  }
  duk_size_t n = 0;
  auto* bytecode = static_cast<const unsigned char*>(duk_get_buffer(ctx, -1, &n));
  if (bytecode) cache.Add(kind, source, bytecode, n);
  // Pops the bytecode, leaving just the compiled function.
  duk_pop(ctx);
  return true;
}

}  // namespace platform::script::detail
