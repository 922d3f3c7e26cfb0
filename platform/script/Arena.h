#pragma once
// Internal to the script engine: the memory of one engine heap.

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace platform::script::detail {

// Small blocks come from chunks of our own, with a free list per size class;
// larger ones from malloc, linked so that they can all be found again. A
// fresh heap makes some thousands of small allocations and its teardown frees
// them all again, so this is most of what an engine costs to create and to
// end. Ending an arena releases everything at once, without visiting the
// blocks (the engine's heap relies on that; see Heap in ScriptEngine.cpp).
//
// Cost and GrowthCost tell beforehand what an allocation would add to
// Held(), so a caller can refuse it before it happens. The small-block paths
// are inline: an engine's start makes thousands of small allocations.
class Arena {
 public:
  static constexpr std::size_t kSmallMax = 512;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // The size of the block at `ptr` (its size class, for a small one).
  static std::size_t SizeOf(void* ptr) {
    std::size_t size;
    std::memcpy(&size, static_cast<std::byte*>(ptr) - sizeof(std::size_t), sizeof size);
    return size;
  }

  // Bytes of the blocks handed out, with their headers.
  std::size_t Live() const { return live_; }
  // Bytes taken from the system: chunks and large blocks.
  std::size_t Held() const { return held_; }

  // What an allocation of `size` bytes would add to Held().
  std::size_t Cost(std::size_t size) const {
    if (size > kSmallMax) return size + sizeof(Large);
    std::size_t c = ClassOf(size);
    if (free_[c] || static_cast<std::size_t>(end_ - bump_) >= kSmallHeader + c * kStep) return 0;
    return kChunkSize;
  }
  // What growing the block at `ptr` to `size` bytes would add to Held().
  std::size_t GrowthCost(void* ptr, std::size_t size) const;

  // nullptr when the system has no memory for it.
  void* Alloc(std::size_t size) {
    if (size > kSmallMax) return AllocLarge(size);
    std::size_t c = ClassOf(size);
    std::size_t bytes = kSmallHeader + c * kStep;
    std::byte* block;
    if (free_[c]) {
      block = free_[c];
      Unpoison(block, sizeof(std::byte*));
      std::memcpy(&free_[c], block, sizeof(std::byte*));
    } else {
      if (static_cast<std::size_t>(end_ - bump_) < bytes && !NewChunk()) return nullptr;
      block = bump_;
      bump_ += bytes;
    }
    Unpoison(block, bytes);
    std::size_t cls = c * kStep;
    std::memcpy(block + kSmallHeader - sizeof(std::size_t), &cls, sizeof cls);
    live_ += bytes;
    return block + kSmallHeader;
  }
  void* Realloc(void* ptr, std::size_t size);
  void Free(void* ptr) {
    std::size_t size = SizeOf(ptr);
    if (size > kSmallMax) {
      FreeLarge(ptr);
      return;
    }
    std::size_t c = size / kStep;
    std::byte* block = static_cast<std::byte*>(ptr) - kSmallHeader;
    std::memcpy(block, &free_[c], sizeof(std::byte*));
    free_[c] = block;
    live_ -= kSmallHeader + size;
    Poison(block, kSmallHeader + size);
  }

 private:
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kSmallHeader = 16;  // keeps payloads 16-aligned
  static constexpr std::size_t kChunkSize = std::size_t{64} << 10;

  struct alignas(16) Chunk {
    Chunk* next;
  };
  // A large block's header; its size sits last, where a small block keeps
  // its size class, so SizeOf reads either the same way.
  struct alignas(16) Large {
    Large* prev;
    Large* next;
    std::size_t pad;
    std::size_t size;
  };
  static_assert(sizeof(Large) == 32);

  static std::size_t ClassOf(std::size_t size) {
    return size == 0 ? 1 : (size + kStep - 1) / kStep;
  }

  // Free and not yet handed out memory is poisoned, so that AddressSanitizer
  // sees a use after free inside a chunk as it would one of malloc's.
  static void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

  void* AllocLarge(std::size_t size);
  void FreeLarge(void* ptr);
  bool NewChunk();

  std::byte* free_[kSmallMax / kStep + 1] = {};
  std::byte* bump_ = nullptr;
  std::byte* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  std::size_t live_ = 0;
  std::size_t held_ = 0;
};

}  // namespace platform::script::detail
