#pragma once
// Internal to the script engine: the memory of one engine heap.

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace platform::script::detail {

// Small blocks come from chunks of our own, with a free list per size class;
// larger ones from malloc, linked so that they can all be found again. A
// fresh heap makes some thousands of small allocations and its teardown frees
// them all again, so this is most of what an engine costs to create and to
// end. Ending an arena releases everything at once, without visiting the
// blocks (the engine's heap relies on that; see Heap in EngineHeap.h).
//
// An arena can record its state once (Snapshot) and go back to it any number
// of times (Restore): its blocks at the moment of the snapshot get back their
// addresses and bytes, so a heap restored this way is the heap it was, with
// every pointer inside it still right. To keep the addresses, the chunks and
// large blocks of the image stay the arena's for its whole life: a large one
// that is freed or grown afterwards is set aside, not given back to malloc.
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
  std::size_t Live() const { return books_.live; }
  // Bytes taken from the system: chunks and large blocks, those of the image
  // included while they are set aside.
  std::size_t Held() const { return books_.held; }

  // What an allocation of `size` bytes would add to Held().
  std::size_t Cost(std::size_t size) const {
    if (size > kSmallMax) return size + sizeof(Large);
    std::size_t c = ClassOf(size);
    if (books_.free[c] ||
        static_cast<std::size_t>(books_.end - books_.bump) >= kSmallHeader + c * kStep)
      return 0;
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
    if (books_.free[c]) {
      block = books_.free[c];
      Unpoison(block, sizeof(std::byte*));
      std::memcpy(&books_.free[c], block, sizeof(std::byte*));
    } else {
      if (static_cast<std::size_t>(books_.end - books_.bump) < bytes && !NewChunk()) return nullptr;
      block = books_.bump;
      books_.bump += bytes;
    }
    Unpoison(block, bytes);
    std::size_t cls = c * kStep;
    std::memcpy(block + kSmallHeader - sizeof(std::size_t), &cls, sizeof cls);
    books_.live += bytes;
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
    std::memcpy(block, &books_.free[c], sizeof(std::byte*));
    books_.free[c] = block;
    books_.live -= kSmallHeader + size;
    Poison(block, kSmallHeader + size);
  }

  // Records the present state as the arena's image; false, with no image,
  // when there is no memory for the copy. Once per arena.
  bool Snapshot();
  bool HasImage() const { return image_ != nullptr; }
  // Back to the image: what was allocated since is given back (to the system
  // when it came from there), the image's bytes are copied back over its
  // blocks, and the free lists, counters and poisoning are those of the
  // image again.
  void Restore();

 private:
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kSmallHeader = 16;  // keeps payloads 16-aligned
  static constexpr std::size_t kChunkSize = std::size_t{64} << 10;

  struct alignas(16) Chunk {
    Chunk* next;
    std::byte* used;  // the end of what was handed out, once a newer chunk took over
  };
  // A large block's header; its size sits last, where a small block keeps
  // its size class, so SizeOf reads either the same way.
  struct alignas(16) Large {
    Large* prev;
    Large* next;
    std::size_t flags;
    std::size_t size;
  };
  static_assert(sizeof(Large) == 32);
  static constexpr std::size_t kInImage = 1;  // a Large flag

  // Everything that says where the blocks are: what a snapshot keeps besides
  // the bytes.
  struct Books {
    std::byte* free[kSmallMax / kStep + 1] = {};
    std::byte* bump = nullptr;
    std::byte* end = nullptr;
    Chunk* chunks = nullptr;  // newest first
    Large* large = nullptr;   // newest first
    std::size_t live = 0;
    std::size_t held = 0;
  };

  struct Span {
    std::byte* at;
    std::size_t size;
  };
  struct Image {
    Books books;
    std::vector<Span> chunks;            // the part of each chunk ever handed out
    std::vector<Span> large;             // whole blocks, headers included
    std::vector<Span> poisoned;          // in the chunks: free blocks and unused tails
    std::unique_ptr<std::byte[]> bytes;  // of `chunks`, then of `large`
  };

  static std::size_t ClassOf(std::size_t size) {
    return size == 0 ? 1 : (size + kStep - 1) / kStep;
  }

  // Free and not yet handed out memory is poisoned, so that AddressSanitizer
  // sees a use after free inside a chunk as it would one of malloc's. So is a
  // large block of the image while it is set aside.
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
  void Unlink(Large* block);
  // Gives back to the system the chunks made after `oldestKept` (all of them
  // for nullptr) and the large blocks that are not the image's.
  void ReleaseNewerThan(Chunk* oldestKept);
  bool NewChunk();

  Books books_;
  std::unique_ptr<Image> image_;
};

}  // namespace platform::script::detail
