// The global allocation operators of a test binary, on malloc and free, with the size limit of
// AllocationLimit. Every form is replaced, so that each allocation and its release meet the same allocator.
#include "util/testing/allocation_limit.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Requests of this many bytes or more throw; the maximum value refuses only a request of SIZE_MAX,
// which is the no-limit state.
std::atomic<std::size_t> fail_from{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t n, std::size_t alignment = 0) {
  // The limit is checked before the zero-size bump, so a limit of 0 makes even a zero-byte new
  // throw.
  if (n >= fail_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, which would read as a failure below; one byte gives a distinct
  // pointer.
  if (n == 0) n = 1;
  void* p = nullptr;
  // malloc already meets alignments up to max_align_t; larger ones need posix_memalign, whose
  // memory free also releases.
  if (alignment <= alignof(std::max_align_t))
    p = std::malloc(n);
  else if (posix_memalign(&p, alignment, n) != 0)
    p = nullptr;
  if (!p) throw std::bad_alloc();
  return p;
}

// The nothrow forms share the limit check and turn any bad_alloc into a null return.
void* allocate_or_null(std::size_t n, std::size_t alignment = 0) noexcept {
  try {
    return allocate(n, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

namespace tarn::testing {

// The limit is a single global, not a stack: a nested limit does not restore the outer one, and
// the destructor always removes any limit.
AllocationLimit::AllocationLimit(std::size_t fail_from_bytes) { fail_from.store(fail_from_bytes); }
AllocationLimit::~AllocationLimit() { fail_from.store(std::numeric_limits<std::size_t>::max()); }

}  // namespace tarn::testing

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}

// Every form calls free and ignores size and alignment, since free releases blocks from both
// malloc and posix_memalign.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
