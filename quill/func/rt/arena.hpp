// RenderArena: the memory of one render's Lua state (internal to the engine; the sandbox's allocator is its
// only user).
//
// A render makes a few thousand small objects (strings, tables, closures, the parser's arrays) and drops them
// all when its state closes. Small blocks (up to kMaxSmall bytes, rounded up to 16) are cut from chunks of the
// arena's own, and a freed one goes to the free list of its size, to be taken again first: a few instructions
// where the general allocator takes its locks and searches its bins, and neighbours in memory as the render
// made them. Larger blocks (a big table's array, a long string, the output) come from malloc and go back to
// it at once. The chunks go back whole when the arena ends, after the state has closed.
//
// `footprint` counts what the arena holds of the process (chunks and large blocks); the sandbox bounds it, so
// that a template that frees blocks of one size and makes blocks of another cannot heap up free lists.
//
// One thread, one state; not thread-safe.
#pragma once

#include <array>
#include <cstddef>

namespace tarn::quill::detail {

class RenderArena {
 public:
  static constexpr std::size_t kGranule = 16;  // every block is aligned for any type
  static constexpr std::size_t kMaxSmall = 1024;

  RenderArena() = default;
  RenderArena(const RenderArena&) = delete;
  RenderArena& operator=(const RenderArena&) = delete;
  ~RenderArena();

  // Null when the system has no memory, or when the block would take the footprint past `footprint_limit`
  // (0 = none). `n` > 0.
  void* allocate(std::size_t n, std::size_t footprint_limit);
  // `p` a block of `n` bytes from this arena.
  void release(void* p, std::size_t n);
  // Lua's realloc: `p` a block of `old` bytes, `n` > 0; null on failure, with `p` untouched.
  void* resize(void* p, std::size_t old, std::size_t n, std::size_t footprint_limit);

  std::size_t footprint() const { return footprint_; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* previous;
    std::size_t bytes;  // the whole chunk, this header included
  };

  static std::size_t size_class(std::size_t n) { return (n + kGranule - 1) / kGranule; }
  bool grow(std::size_t needed, std::size_t footprint_limit);

  std::array<FreeBlock*, kMaxSmall / kGranule + 1> free_{};  // by size class; [0] unused
  char* cursor_ = nullptr;                                   // the unused rest of the newest chunk
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;  // the newest first
  std::size_t next_chunk_bytes_ = std::size_t{32} << 10;
  std::size_t footprint_ = 0;
};

}  // namespace tarn::quill::detail
