// The script heap's arena: what Cost and GrowthCost promise is what Held()
// then grows by (the heap cap relies on it), blocks keep their contents, and
// a restore brings back the snapshot's blocks, bytes, counts and poisoning.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/script/Arena.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using platform::script::detail::Arena;

namespace {

struct Block {
  void* ptr;
  std::size_t size;
  unsigned char fill;
};

bool Holds(const Block& b) {
  const auto* p = static_cast<const unsigned char*>(b.ptr);
  for (std::size_t i = 0; i < b.size; ++i)
    if (p[i] != b.fill) return false;
  return true;
}

// Random allocations, reallocations and frees over `blocks`, checking at each
// step that costs are exact and that every block keeps its contents. Sizes
// lie around the class steps and the small/large border.
void Churn(Arena& arena, std::vector<Block>& blocks, std::mt19937& rng, int steps) {
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 100, 511, 512, 513, 4000, 70000};
  for (int step = 0; step < steps; ++step) {
    const std::size_t size = sizes[rng() % std::size(sizes)];
    const unsigned op = rng() % 3;
    const std::size_t held = arena.Held();
    if (op == 0 || blocks.empty()) {
      const std::size_t cost = arena.Cost(size);
      void* p = arena.Alloc(size);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(arena.Held() - held, cost) << "alloc " << size << " at step " << step;
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      blocks.push_back({p, size, fill});
    } else if (op == 1) {
      Block& b = blocks[rng() % blocks.size()];
      const std::size_t cost = arena.GrowthCost(b.ptr, size);
      void* p = arena.Realloc(b.ptr, size);
      ASSERT_NE(p, nullptr);
      // Growth never exceeds the promise; a large block shrinking gives back.
      ASSERT_LE(arena.Held(), held + cost) << "realloc to " << size << " at step " << step;
      if (size > b.size) {
        ASSERT_EQ(arena.Held() - held, cost) << "grow at step " << step;
      }
      b.ptr = p;
      b.size = std::min(b.size, size);
      ASSERT_TRUE(Holds(b)) << "realloc at step " << step;
      b.size = size;
      std::memset(p, b.fill, size);
    } else {
      const std::size_t i = rng() % blocks.size();
      ASSERT_TRUE(Holds(blocks[i])) << "step " << step;
      arena.Free(blocks[i].ptr);
      blocks[i] = blocks.back();
      blocks.pop_back();
    }
    ASSERT_LE(arena.Live(), arena.Held());
  }
}

bool Poisoned([[maybe_unused]] const void* p) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_address_is_poisoned(p) != 0;
#else
  return true;
#endif
}

bool Addressable([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_region_is_poisoned(p, n) == nullptr;
#else
  return true;
#endif
}

}  // namespace

TEST(Arena, CostsAreExactAndContentsStay) {
  std::mt19937 rng(7);
  Arena arena;
  std::vector<Block> blocks;
  Churn(arena, blocks, rng, 20000);
  for (const Block& b : blocks) {
    ASSERT_TRUE(Holds(b));
    arena.Free(b.ptr);
  }
  EXPECT_EQ(arena.Live(), 0u);
}

// Rounds of random use between restores: each restore brings back the
// snapshot's blocks where they were with their bytes, and its counts; the
// costs stay exact in every round (blocks of the image among the ones freed
// and grown).
TEST(Arena, RestoreBringsBackTheSnapshot) {
  std::mt19937 rng(11);
  Arena arena;
  std::vector<Block> image;
  Churn(arena, image, rng, 3000);
  ASSERT_TRUE(arena.Snapshot());
  const std::size_t live = arena.Live();
  const std::size_t held = arena.Held();
  for (int round = 0; round < 8; ++round) {
    std::vector<Block> blocks = image;
    Churn(arena, blocks, rng, 4000);
    arena.Restore();
    ASSERT_EQ(arena.Live(), live) << "round " << round;
    ASSERT_EQ(arena.Held(), held) << "round " << round;
    for (const Block& b : image) {
      ASSERT_TRUE(Holds(b)) << "round " << round;
      ASSERT_TRUE(Addressable(b.ptr, b.size)) << "round " << round;
    }
  }
  // The image's blocks are the arena's to free as any other.
  for (const Block& b : image) arena.Free(b.ptr);
  EXPECT_EQ(arena.Live(), 0u);
}

// A large block of the image keeps its address: freed, it is set aside (still
// held, and poisoned); grown, it moves to a new block and is set aside;
// shrunk, it stays. A restore brings each back.
TEST(Arena, LargeBlocksOfTheImageComeBack) {
  Arena arena;
  void* freed = arena.Alloc(4000);
  void* grown = arena.Alloc(4000);
  void* shrunk = arena.Alloc(4000);
  void* small = arena.Alloc(100);
  void* spare = arena.Alloc(100);
  for (void* p : {freed, grown, shrunk}) std::memset(p, 0x5a, 4000);
  std::memset(small, 0x33, 100);
  arena.Free(spare);  // free before the snapshot: free after the restore
  ASSERT_TRUE(arena.Snapshot());
  const std::size_t live = arena.Live();
  const std::size_t held = arena.Held();

  arena.Free(freed);
  EXPECT_EQ(arena.Held(), held);
  EXPECT_TRUE(Poisoned(freed));
  const std::size_t cost = arena.GrowthCost(grown, 8000);
  EXPECT_EQ(cost, arena.Cost(8000));  // the old block stays held
  void* moved = arena.Realloc(grown, 8000);
  EXPECT_NE(moved, grown);
  EXPECT_EQ(arena.Held(), held + cost);
  EXPECT_EQ(arena.GrowthCost(shrunk, 1000), 0u);
  EXPECT_EQ(arena.Realloc(shrunk, 1000), shrunk);
  std::memset(moved, 0x11, 8000);
  std::memset(shrunk, 0x22, 1000);
  EXPECT_EQ(arena.Alloc(100), spare);  // the block freed before the snapshot
  arena.Free(small);
  void* later = arena.Alloc(200);  // from the chunk's unused part
  ASSERT_NE(later, nullptr);

  arena.Restore();
  EXPECT_EQ(arena.Live(), live);
  EXPECT_EQ(arena.Held(), held);
  for (void* p : {freed, grown, shrunk}) {
    EXPECT_TRUE(Addressable(p, 4000));
    EXPECT_TRUE(Holds({p, 4000, 0x5a}));
    EXPECT_EQ(Arena::SizeOf(p), 4000u);
  }
  EXPECT_TRUE(Addressable(small, 100));
  EXPECT_TRUE(Holds({small, 100, 0x33}));
  // Free again as in the image: poisoned.
  EXPECT_TRUE(Poisoned(later));
  EXPECT_TRUE(Poisoned(spare));
  // And handed out again the same way.
  EXPECT_EQ(arena.Alloc(100), spare);
  EXPECT_TRUE(Addressable(spare, 100));

  // Restores can be repeated, and the arena ends with blocks of the image
  // set aside (the sanitizer build checks that nothing leaks).
  arena.Restore();
  arena.Free(freed);
  arena.Free(grown);
  arena.Restore();
  EXPECT_TRUE(Holds({grown, 4000, 0x5a}));
  arena.Free(freed);
}
