#include "quill/func/rt/arena.hpp"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarn::quill::detail {

namespace {

// Chunks double from 32 KiB to this: a small page's state fits the first, a large one takes a few.
constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 20;
// The chunk header, rounded to keep the blocks after it aligned.
constexpr std::size_t kHeaderBytes = 16;

bool within(std::size_t footprint, std::size_t more, std::size_t limit) {
  return limit == 0 || (more <= limit && footprint <= limit - more);
}

}  // namespace

RenderArena::~RenderArena() {
  while (chunks_ != nullptr) std::free(std::exchange(chunks_, chunks_->previous));
}

bool RenderArena::grow(std::size_t needed, std::size_t footprint_limit) {
  std::size_t bytes = std::max(next_chunk_bytes_, kHeaderBytes + needed);
  if (!within(footprint_, bytes, footprint_limit)) return false;
  void* memory = std::malloc(bytes);
  if (memory == nullptr) return false;
  auto* chunk = static_cast<Chunk*>(memory);
  chunk->previous = chunks_;
  chunk->bytes = bytes;
  chunks_ = chunk;
  footprint_ += bytes;
  // The old chunk's rest is left unused: less than one small block's worth would do more than a few bytes.
  cursor_ = static_cast<char*>(memory) + kHeaderBytes;
  end_ = static_cast<char*>(memory) + bytes;
  // Under AddressSanitizer what is not handed out is poisoned, so that a write past a block into the
  // chunk's rest, or into a freed block, is caught as it would be in blocks of malloc's.
  ASAN_POISON_MEMORY_REGION(cursor_, bytes - kHeaderBytes);
  next_chunk_bytes_ = std::min(next_chunk_bytes_ * 2, kMaxChunkBytes);
  return true;
}

void* RenderArena::allocate(std::size_t n, std::size_t footprint_limit) {
  if (n > kMaxSmall) {
    if (!within(footprint_, n, footprint_limit)) return nullptr;
    void* p = std::malloc(n);
    if (p != nullptr) footprint_ += n;
    return p;
  }
  std::size_t size_class = RenderArena::size_class(n);
  std::size_t bytes = size_class * kGranule;
  if (FreeBlock* block = free_[size_class]) {
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    free_[size_class] = block->next;
    return block;
  }
  if (static_cast<std::size_t>(end_ - cursor_) < bytes && !grow(bytes, footprint_limit)) return nullptr;
  void* p = cursor_;
  cursor_ += bytes;
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
  return p;
}

void RenderArena::release(void* p, std::size_t n) {
  if (n > kMaxSmall) {
    std::free(p);
    footprint_ -= n;
    return;
  }
  auto* block = static_cast<FreeBlock*>(p);
  std::size_t size_class = RenderArena::size_class(n);
  block->next = free_[size_class];
  free_[size_class] = block;
  // The link stays readable to the arena only.
  ASAN_POISON_MEMORY_REGION(block, size_class * kGranule);
}

void* RenderArena::resize(void* p, std::size_t old, std::size_t n, std::size_t footprint_limit) {
  if (old > kMaxSmall && n > kMaxSmall) {
    if (n > old && !within(footprint_, n - old, footprint_limit)) return nullptr;
    void* q = std::realloc(p, n);
    if (q != nullptr) footprint_ = footprint_ - old + n;
    return q;
  }
  if (old <= kMaxSmall && n <= kMaxSmall && size_class(old) == size_class(n)) return p;
  void* q = allocate(n, footprint_limit);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(old, n));
  release(p, old);
  return q;
}

}  // namespace tarn::quill::detail
