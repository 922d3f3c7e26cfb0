#include "platform/script/Arena.h"

#include <cstdlib>
#include <cstring>

namespace platform::script::detail {

Arena::~Arena() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    Unpoison(chunks_, kChunkSize);
    std::free(chunks_);
    chunks_ = next;
  }
  while (large_) {
    Large* next = large_->next;
    std::free(large_);
    large_ = next;
  }
}

std::size_t Arena::GrowthCost(void* ptr, std::size_t size) const {
  std::size_t old = SizeOf(ptr);
  if (old > kSmallMax && size > kSmallMax) return size > old ? size - old : 0;
  if (old <= kSmallMax && size <= kSmallMax && ClassOf(size) * kStep == old) return 0;
  return Cost(size);
}

void* Arena::Realloc(void* ptr, std::size_t size) {
  std::size_t old = SizeOf(ptr);
  if (old > kSmallMax && size > kSmallMax) {
    Large* block = static_cast<Large*>(ptr) - 1;
    Large* prev = block->prev;
    Large* next = block->next;
    auto* moved = static_cast<Large*>(std::realloc(block, sizeof(Large) + size));
    if (!moved) return nullptr;
    (prev ? prev->next : large_) = moved;
    if (next) next->prev = moved;
    moved->size = size;
    live_ = live_ - old + size;
    held_ = held_ - old + size;
    return moved + 1;
  }
  if (old <= kSmallMax && size <= kSmallMax && ClassOf(size) * kStep == old) return ptr;
  void* fresh = Alloc(size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, ptr, old < size ? old : size);
  Free(ptr);
  return fresh;
}

void Arena::FreeLarge(void* ptr) {
  Large* block = static_cast<Large*>(ptr) - 1;
  (block->prev ? block->prev->next : large_) = block->next;
  if (block->next) block->next->prev = block->prev;
  live_ -= sizeof(Large) + block->size;
  held_ -= sizeof(Large) + block->size;
  std::free(block);
}

void* Arena::AllocLarge(std::size_t size) {
  auto* block = static_cast<Large*>(std::malloc(sizeof(Large) + size));
  if (!block) return nullptr;
  block->prev = nullptr;
  block->next = large_;
  if (large_) large_->prev = block;
  large_ = block;
  block->size = size;
  live_ += sizeof(Large) + size;
  held_ += sizeof(Large) + size;
  return block + 1;
}

bool Arena::NewChunk() {
  auto* chunk = static_cast<Chunk*>(std::malloc(kChunkSize));
  if (!chunk) return false;
  chunk->next = chunks_;
  chunks_ = chunk;
  held_ += kChunkSize;
  bump_ = reinterpret_cast<std::byte*>(chunk) + sizeof(Chunk);
  end_ = reinterpret_cast<std::byte*>(chunk) + kChunkSize;
  Poison(bump_, static_cast<std::size_t>(end_ - bump_));
  return true;
}

}  // namespace platform::script::detail
