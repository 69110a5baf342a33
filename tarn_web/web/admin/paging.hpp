// The paging of every admin list: a page is at most `limit` rows after skipping `offset`; its links go one
// page back and, when the page came back full, one page on. Both saturate instead of wrapping, so any
// offset a query may carry gives sane links. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace tarn::web {

// `offset` − `limit`, or 0 when that would go below the first row.
constexpr std::uint64_t offset_prev(std::uint64_t offset, std::uint64_t limit) {
  return offset >= limit ? offset - limit : 0;
}

// `offset` + `limit` (at most the largest offset) when `received` rows came back and that is at least
// `limit`; otherwise 0, which the templates read as "no next page".
constexpr std::uint64_t offset_next(std::uint64_t offset, std::uint64_t limit, std::uint64_t received) {
  if (received < limit) return 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return offset > max - limit ? max : offset + limit;
}

}  // namespace tarn::web
