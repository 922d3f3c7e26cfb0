#pragma once
// Internal to the script engine: compiled code, shared by every engine of
// the process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "duktape.h"

namespace platform::script::detail {

// How a text is compiled: as a program (AddCode) or as eval code (the Eval
// calls: its value is the completion value, its variables can be deleted).
enum class CodeKind : std::uint8_t { kProgram, kEval };

// Every engine runs the same few texts (the prelude of its callers, the same
// short expressions), and compiling them was a good part of what a fresh
// engine costs; their bytecode is loaded instead. Only our own compiler's
// output is ever loaded, and only for the exact text and kind it came from.
// A text is kept once it comes a second time, so that texts seen once (an
// answer from the network) cost no dump; the most recently used are kept.
class CodeCache {
 public:
  static constexpr std::size_t kMaxSource = 4096;
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kSeen = 32;

  // The process's cache; it outlives every thread.
  static CodeCache& Instance();

  // Copies the bytecode of `source` into `bytecode`; false when not cached.
  bool Find(CodeKind kind, std::string_view source, std::vector<unsigned char>& bytecode);
  // Whether `source`, compiled now, should be kept: true when it was
  // compiled recently before. Notes it otherwise.
  bool SeenBefore(CodeKind kind, std::string_view source);
  void Add(CodeKind kind, std::string_view source, const unsigned char* bytecode, std::size_t n);

 private:
  struct Entry {
    CodeKind kind;
    std::string source;
    std::vector<unsigned char> bytecode;
  };
  static std::size_t Key(CodeKind kind, std::string_view source);

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recent first
  std::array<std::size_t, kSeen> seen_{};
  std::size_t seenNext_ = 0;
};

// Leaves the function compiled from `source` (a UTF-8 text) as `kind` on the
// stack; false, with the error there instead, when it does not compile. A
// text small enough and run often is compiled once per process and loaded
// from the cache afterwards. Runs inside the caller's call budget.
//
// A program is called with no `this`; eval code with the global object as
// `this`, as the engine's own eval does.
bool CompileCode(duk_context* ctx, std::string_view source, CodeKind kind);

}  // namespace platform::script::detail
