// The script heap's arena: what Cost and GrowthCost promise is what Held()
// then grows by (the heap cap relies on it), and blocks keep their contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/script/Arena.h"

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

}  // namespace

TEST(Arena, CostsAreExactAndContentsStay) {
  // Sizes around the class steps and the small/large border.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 100, 511, 512, 513, 4000, 70000};
  std::mt19937 rng(7);
  Arena arena;
  std::vector<Block> blocks;
  for (int step = 0; step < 20000; ++step) {
    const std::size_t size = sizes[rng() % std::size(sizes)];
    const unsigned op = rng() % 3;
    const std::size_t held = arena.Held();
    if (op == 0 || blocks.empty()) {
      const std::size_t cost = arena.Cost(size);
      void* p = arena.Alloc(size);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(arena.Held() - held, cost) << "alloc " << size << " at step " << step;
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      const auto fill = static_cast<unsigned char>(step);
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
  for (const Block& b : blocks) {
    ASSERT_TRUE(Holds(b));
    arena.Free(b.ptr);
  }
  EXPECT_EQ(arena.Live(), 0u);
}
