#include "platform/script/CodeCache.h"

#include <cstring>

namespace platform::script::detail {
namespace {

duk_ret_t LoadInside(duk_context* ctx, void* udata) {
  auto* bytecode = static_cast<std::vector<unsigned char>*>(udata);
  void* buffer = duk_push_fixed_buffer(ctx, bytecode->size());
  std::memcpy(buffer, bytecode->data(), bytecode->size());
  duk_load_function(ctx);
  return 1;
}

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

bool CodeCache::Find(std::string_view source, std::vector<unsigned char>& bytecode) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->source == source) {
      entries_.splice(entries_.begin(), entries_, it);
      bytecode = it->bytecode;
      return true;
    }
  }
  return false;
}

void CodeCache::Add(std::string_view source, const unsigned char* bytecode, std::size_t n) {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.source == source) return;
  entries_.push_front({std::string(source), std::vector<unsigned char>(bytecode, bytecode + n)});
  if (entries_.size() > kEntries) entries_.pop_back();
}

bool CompileProgram(duk_context* ctx, std::string_view source) {
  CodeCache& cache = CodeCache::Instance();
  bool cacheable = source.size() <= CodeCache::kMaxSource;
  if (cacheable) {
    std::vector<unsigned char> bytecode;
    if (cache.Find(source, bytecode)) {
      if (duk_safe_call(ctx, LoadInside, &bytecode, 0, 1) == DUK_EXEC_SUCCESS) return true;
      duk_pop(ctx);
      return false;
    }
  }
  if (duk_pcompile_lstring(ctx, 0, source.data(), source.size()) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    return false;
  }
  if (!cacheable) return true;
  if (duk_safe_call(ctx, DumpInside, nullptr, 1, 2) != DUK_EXEC_SUCCESS) {
    duk_pop_2(ctx);
    return false;
  }
  duk_size_t n = 0;
  auto* bytecode = static_cast<const unsigned char*>(duk_get_buffer(ctx, -1, &n));
  if (bytecode) cache.Add(source, bytecode, n);
  duk_pop(ctx);
  return true;
}

}  // namespace platform::script::detail
