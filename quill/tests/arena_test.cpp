// The arena under a render's Lua state: blocks keep their bytes through every resize, freed blocks are
// taken again first, and what it holds of the process stays within the bound it is given.
#include "quill/func/rt/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::quill::detail {
namespace {

void fill(void* p, std::size_t n, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
}

bool holds(const void* p, std::size_t n, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

TEST(RenderArena, BlocksKeepTheirBytesThroughEveryResize) {
  RenderArena arena;
  // Within a size, across sizes, from small to large and back, growing and shrinking.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {1, 16}, {17, 32}, {32, 17}, {40, 200}, {256, 257}, {257, 4000}, {4000, 300}, {300, 24}, {24, 1}, {100, 100}};
  for (auto [from, to] : cases) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    void* p = arena.allocate(from, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    fill(p, from, static_cast<unsigned char>(from));
    void* q = arena.resize(p, from, to, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, std::min(from, to), static_cast<unsigned char>(from)));
    // A size of the same 16-byte class stays where it is.
    if (from <= RenderArena::kMaxSmall && to <= RenderArena::kMaxSmall && (from + 15) / 16 == (to + 15) / 16) {
      EXPECT_EQ(q, p);
    }
    arena.release(q, to);
  }
}

TEST(RenderArena, AFreedBlockIsTakenAgainFirst) {
  RenderArena arena;
  void* a = arena.allocate(40, 0);
  void* b = arena.allocate(48, 0);  // the same class as 40
  void* c = arena.allocate(64, 0);
  arena.release(a, 40);
  arena.release(c, 64);
  EXPECT_EQ(arena.allocate(33, 0), a);
  EXPECT_EQ(arena.allocate(64, 0), c);
  EXPECT_NE(arena.allocate(48, 0), b);
}

TEST(RenderArena, WhatItHoldsStaysWithinItsBound) {
  RenderArena arena;
  EXPECT_EQ(arena.footprint(), 0u);
  void* small = arena.allocate(16, 0);
  ASSERT_NE(small, nullptr);
  const std::size_t first_chunk = arena.footprint();
  EXPECT_GE(first_chunk, std::size_t{32} << 10);

  // Large blocks count while they live.
  void* large = arena.allocate(10000, 0);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(arena.footprint(), first_chunk + 10000);
  fill(large, 10000, 7);
  const std::size_t limit = arena.footprint() + 5000;
  EXPECT_EQ(arena.resize(large, 10000, 20000, limit), nullptr);  // refused, the block untouched
  EXPECT_TRUE(holds(large, 10000, 7));
  EXPECT_EQ(arena.allocate(6000, limit), nullptr);
  EXPECT_EQ(arena.footprint(), first_chunk + 10000);
  arena.release(large, 10000);
  EXPECT_EQ(arena.footprint(), first_chunk);

  // Small blocks come from the chunk until it is full; a new chunk must fit the bound.
  std::size_t taken = 0;
  while (arena.footprint() == first_chunk && taken < first_chunk) {
    ASSERT_NE(arena.allocate(256, 0), nullptr);
    taken += 256;
  }
  EXPECT_GT(arena.footprint(), first_chunk);
  RenderArena bounded;
  ASSERT_NE(bounded.allocate(256, first_chunk), nullptr);
  for (std::size_t i = 0; i * 256 < first_chunk; ++i) {
    if (bounded.allocate(256, first_chunk) == nullptr) {
      EXPECT_EQ(bounded.footprint(), first_chunk);
      return;
    }
  }
  FAIL() << "the second chunk went past the bound";
}

}  // namespace
}  // namespace tarn::quill::detail
