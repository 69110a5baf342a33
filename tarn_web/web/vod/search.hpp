// The search page: public records whose title, alias or subtitle holds the keyword, in pages of 20. A
// search that runs out of its time budget shows a message instead of results.
//
// Thread contract: the pure functions are safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarn_lib/db/vod/detail.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

inline constexpr std::uint64_t search_page_size = 20;

// The shown message of a search that ran out of its time budget.
inline constexpr std::string_view search_too_broad = "搜索结果过多，请使用更精确的关键词。";

struct SearchOffsets {
  std::uint64_t prev = 0;  // 0 also for the first page
  std::uint64_t next = 0;  // 0: no next page
  bool operator==(const SearchOffsets&) const = default;
};

// From the page's offset and the number of records the search answered (up to twice the page size): a next
// page when the answer filled one, at the offset one page on (saturating); the previous page one page back,
// or 0.
SearchOffsets search_offsets(std::uint64_t offset, std::size_t answered);

// Every record of the answer, in its order (nothing filtered).
std::vector<SearchVod> search_vods(std::vector<lib::Detail> records);

}  // namespace tarn::web
