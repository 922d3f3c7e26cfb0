#pragma once
// Internal to the script engine: compiled programs, shared by every engine
// of the process.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "duktape.h"

namespace platform::script::detail {

// Every engine adds the same prelude, and compiling it was a good part of
// what a fresh engine costs; its bytecode is loaded instead. Only our own
// compiler's output is ever loaded, and only for the exact source text it
// came from. The most recently used programs are kept.
class CodeCache {
 public:
  static constexpr std::size_t kMaxSource = 4096;
  static constexpr std::size_t kEntries = 8;

  // The process's cache; it outlives every thread.
  static CodeCache& Instance();

  // Copies the bytecode of `source` into `bytecode`; false when not cached.
  bool Find(std::string_view source, std::vector<unsigned char>& bytecode);
  void Add(std::string_view source, const unsigned char* bytecode, std::size_t n);

 private:
  struct Entry {
    std::string source;
    std::vector<unsigned char> bytecode;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recent first
};

// Leaves the program compiled from `source` (a UTF-8 text) on the stack;
// false, with the stack as it was, when it does not compile. A program small
// enough is compiled once per process and loaded from the cache afterwards.
// Runs inside the caller's call budget.
bool CompileProgram(duk_context* ctx, std::string_view source);

}  // namespace platform::script::detail
