#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/sys/Heap.h"

namespace {

// Blocks mapped on their own right now.
std::size_t MappedBlocks() { return mallinfo2().hblks; }

// Without the setting, freeing a mapped block of a megabyte raises the
// library's bound past it, and the next such block comes from the heap,
// where it stays once freed.
TEST(Heap, LargeBlocksStayMappedAfterOneIsFreed) {
  platform::ReturnLargeBlocksToTheSystem();
  for (std::size_t size : {std::size_t{200} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
    for (int round = 0; round < 3; ++round) {
      const std::size_t before = MappedBlocks();
      void* block = std::malloc(size);
      ASSERT_NE(block, nullptr);
      std::memset(block, 1, size);
      EXPECT_EQ(MappedBlocks(), before + 1) << size << " bytes, round " << round;
      std::free(block);
      EXPECT_EQ(MappedBlocks(), before);
    }
  }
}

}  // namespace
