// Test support: makes every allocation through the global operator new of at least a given size throw
// std::bad_alloc, to see how code behaves when memory runs out without exhausting the machine. The
// replacement operators live in allocation_limit.cpp, which only a test binary links; outside a limit they
// allocate as usual. The limit holds for every thread of the process while the object lives.
#pragma once

#include <cstddef>

namespace tarn::testing {

class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t fail_from_bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace tarn::testing
