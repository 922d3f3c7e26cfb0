/*
 * Large blocks live in a doubly linked list of malloc'd blocks behind a 32-byte header, and chunks
 * are chained newest first. Snapshot copies each chunk's handed-out prefix, then every large
 * block, into one buffer; Restore frees what came later and copies that buffer back over the same
 * addresses, so the links stored inside the bytes return as well.
 */
#include "platform/script/Arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::script::detail {

void Arena::ReleaseNewerThan(Chunk* oldestKept) {
  // Chunks are newest first, so walking from the head until oldestKept frees exactly those made
  // after it; nullptr frees them all.
  while (books_.chunks != oldestKept) {
    Chunk* next = books_.chunks->next;
    Unpoison(books_.chunks, kChunkSize);
    std::free(books_.chunks);
    books_.chunks = next;
  }
  for (Large* block = books_.large; block;) {
    Large* next = block->next;
    // Image blocks stay, listed or set aside, so Restore can write over their addresses; the
    // destructor frees them from the image's spans.
    if (!(block->flags & kInImage)) std::free(block);
    block = next;
  }
}

Arena::~Arena() {
  ReleaseNewerThan(nullptr);
  // The image's large blocks, whether in use or set aside.
  if (image_) {
    for (const Span& s : image_->large) {
      Unpoison(s.at, s.size);
      std::free(s.at);
    }
  }
}

std::size_t Arena::GrowthCost(void* ptr, std::size_t size) const {
  std::size_t old = SizeOf(ptr);
  if (old > kSmallMax && size > kSmallMax) {
    if (size <= old) return 0;
    const Large* block = static_cast<Large*>(ptr) - 1;
    // Shrinking costs nothing; growing a plain block costs the difference (600 to 800 bytes adds
    // 200), but an image block is never resized in place, so it costs a whole new block, 800 + 32
    // = 832.
    return block->flags & kInImage ? Cost(size) : size - old;
  }
  // A small size in the same class stays put: 20 rounds up to class 2, 32 bytes, so a 32-byte
  // block costs 0.
  if (old <= kSmallMax && size <= kSmallMax && ClassOf(size) * kStep == old) return 0;
  return Cost(size);
}

void* Arena::Realloc(void* ptr, std::size_t size) {
  std::size_t old = SizeOf(ptr);
  if (old > kSmallMax && size > kSmallMax) {
    Large* block = static_cast<Large*>(ptr) - 1;
    if (block->flags & kInImage) {
      // A block of the image keeps its address: it shrinks in place, and
      // grows into a new block while it is set aside.
      if (size <= old) {
        // The header's size shrinks too, so SizeOf and a later FreeLarge count only what is left.
        block->size = size;
        books_.live -= old - size;
        Poison(static_cast<std::byte*>(ptr) + size, old - size);
        return ptr;
      }
      void* fresh = AllocLarge(size);
      if (!fresh) return nullptr;
      std::memcpy(fresh, ptr, old);
      FreeLarge(ptr);
      return fresh;
    }
    Large* prev = block->prev;
    Large* next = block->next;
    // realloc may move the block, so both neighbours, or the list head, are pointed at its new
    // address.
    auto* moved = static_cast<Large*>(std::realloc(block, sizeof(Large) + size));
    if (!moved) return nullptr;
    (prev ? prev->next : books_.large) = moved;
    if (next) next->prev = moved;
    moved->size = size;
    books_.live = books_.live - old + size;
    books_.held = books_.held - old + size;
    return moved + 1;
  }
  if (old <= kSmallMax && size <= kSmallMax && ClassOf(size) * kStep == old) return ptr;
  void* fresh = Alloc(size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, ptr, old < size ? old : size);
  Free(ptr);
  return fresh;
}

void Arena::Unlink(Large* block) {
  (block->prev ? block->prev->next : books_.large) = block->next;
  if (block->next) block->next->prev = block->prev;
}

void Arena::FreeLarge(void* ptr) {
  Large* block = static_cast<Large*>(ptr) - 1;
  const std::size_t bytes = sizeof(Large) + block->size;
  Unlink(block);
  books_.live -= bytes;
  if (block->flags & kInImage) {
    // Set aside for Restore; the system still has it counted as ours.
    Poison(block, bytes);
    return;
  }
  // Only a block that goes back to malloc stops counting toward Held.
  books_.held -= bytes;
  std::free(block);
}

void* Arena::AllocLarge(std::size_t size) {
  auto* block = static_cast<Large*>(std::malloc(sizeof(Large) + size));
  if (!block) return nullptr;
  block->prev = nullptr;
  block->next = books_.large;
  if (books_.large) books_.large->prev = block;
  books_.large = block;
  block->flags = 0;
  block->size = size;
  books_.live += sizeof(Large) + size;
  books_.held += sizeof(Large) + size;
  return block + 1;
}

bool Arena::NewChunk() {
  auto* chunk = static_cast<Chunk*>(std::malloc(kChunkSize));
  if (!chunk) return false;
  // The rest of the chunk so far is never handed out.
  if (books_.chunks) books_.chunks->used = books_.bump;
  chunk->next = books_.chunks;
  chunk->used = nullptr;
  books_.chunks = chunk;
  books_.held += kChunkSize;
  books_.bump = reinterpret_cast<std::byte*>(chunk) + sizeof(Chunk);
  books_.end = reinterpret_cast<std::byte*>(chunk) + kChunkSize;
  Poison(books_.bump, static_cast<std::size_t>(books_.end - books_.bump));
  return true;
}

bool Arena::Snapshot() {
  if (image_) return false;
  std::unique_ptr<Image> image;
  std::size_t total = 0;
  // The lists and the copy buffer are all made before anything changes, so running out of memory
  // leaves the arena as it was, with no image.
  try {
    image = std::make_unique<Image>();
    image->books = books_;
    for (Chunk* chunk = books_.chunks; chunk; chunk = chunk->next) {
      auto* base = reinterpret_cast<std::byte*>(chunk);
      std::byte* used = chunk == books_.chunks ? books_.bump : chunk->used;
      image->chunks.push_back({base, static_cast<std::size_t>(used - base)});
      image->poisoned.push_back({used, static_cast<std::size_t>(base + kChunkSize - used)});
      total += static_cast<std::size_t>(used - base);
    }
    for (Large* block = books_.large; block; block = block->next) {
      image->large.push_back({reinterpret_cast<std::byte*>(block), sizeof(Large) + block->size});
      total += sizeof(Large) + block->size;
    }
    for (std::size_t c = 1; c < std::size(books_.free); ++c) {
      for (std::byte* block = books_.free[c]; block;) {
        image->poisoned.push_back({block, kSmallHeader + c * kStep});
        // The link sits inside the poisoned free block: it is unpoisoned only long enough to read.
        Unpoison(block, sizeof(std::byte*));
        std::byte* next;
        std::memcpy(&next, block, sizeof next);
        Poison(block, sizeof(std::byte*));
        block = next;
      }
    }
    image->bytes = std::make_unique_for_overwrite<std::byte[]>(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Flags are set before the copy, so the copied headers, and with them every restored block,
  // carry kInImage.
  for (Large* block = books_.large; block; block = block->next) block->flags |= kInImage;
  std::byte* to = image->bytes.get();
  for (const Span& s : image->chunks) {
    Unpoison(s.at, s.size);  // free blocks among them
    std::memcpy(to, s.at, s.size);
    to += s.size;
  }
  for (const Span& s : image->large) {
    std::memcpy(to, s.at, s.size);
    to += s.size;
  }
  for (const Span& s : image->poisoned) Poison(s.at, s.size);
  image_ = std::move(image);
  return true;
}

void Arena::Restore() {
  // Needs an image: call only after a Snapshot that returned true.
  const Image& image = *image_;
  // Chunks made since the snapshot sit before the image's newest one.
  ReleaseNewerThan(image.books.chunks);
  // The bytes carry the free lists' and the large list's links.
  const std::byte* from = image.bytes.get();
  for (const Span& s : image.chunks) {
    // The whole chunk is unpoisoned, whatever was handed out or freed since; the image's poisoned
    // spans then mark the right parts again.
    Unpoison(s.at, kChunkSize);
    std::memcpy(s.at, from, s.size);
    from += s.size;
  }
  for (const Span& s : image.large) {
    Unpoison(s.at, s.size);
    std::memcpy(s.at, from, s.size);
    from += s.size;
  }
  for (const Span& s : image.poisoned) Poison(s.at, s.size);
  books_ = image.books;
}

}  // namespace platform::script::detail
