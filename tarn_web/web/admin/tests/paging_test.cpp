#include "tarn_web/web/admin/paging.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

TEST(AdminPaging, PreviousAndNextOffsetsSaturate) {
  struct Case {
    std::uint64_t offset, limit, received, prev, next;
  };
  for (const auto& c : std::vector<Case>{
           {0, 200, 200, 0, 200},  // a full first page
           {0, 200, 199, 0, 0},    // a short page has no next one
           {0, 500, 0, 0, 0},      // nothing at all
           {50, 20, 20, 30, 70},
           {10, 20, 20, 0, 30},  // less than a page in: back to the first row, not below
           {100, 50, 50, 50, 150},
           {30, 50, 12, 0, 0},
           {20, 20, 20, 0, 40},              // exactly one page in
           {max, 200, 200, max - 200, max},  // the next offset stops at the largest one
           {max - 5, 10, 10, max - 15, max},
           {max, max, 0, 0, 0},
           {7, 0, 0, 7, 7},  // a page size of 0 asks for nothing and receives it
       }) {
    EXPECT_EQ(offset_prev(c.offset, c.limit), c.prev) << c.offset << "/" << c.limit;
    EXPECT_EQ(offset_next(c.offset, c.limit, c.received), c.next) << c.offset << "/" << c.limit << "/" << c.received;
  }
}

}  // namespace
}  // namespace tarn::web
