// The search page, GET /vod/search/?kw=…&o=…: public records that are no one's minor whose title, alias or
// subtitle holds the keyword, in pages of 20, rendered from "vod/search.html". A search that runs out of its
// time budget is no failure for the visitor: the page shows a message instead of results. Nothing is logged
// here; the search logs its own lines. A keyword too long to search gets the page too, with "关键词过长" as
// its message.
//
// Thread contract: `vod_search_page` is a coroutine of the request's task; the search and the render run on
// the blocking pool. The pure functions are safe from any thread; `vod_public_search_task` blocks on a reader
// of the video database.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

inline constexpr std::uint64_t search_page_size = 20;

// The message of a search that ran out of its time budget.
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

// One page of the public search. Blocks on a reader of the video database.
lib::LibResult<std::vector<lib::Detail>> vod_public_search_task(std::string keyword, std::uint64_t offset);

// The page (also for a search out of time, and for a keyword over `lib::max_keyword_bytes`, which is not
// searched), or the answer of `error_response`: 500 with the text of any other failure, the search's
// database errors shown as database errors.
boost::asio::awaitable<Response> vod_search_page(Request& request, UserSession& user_session, SearchQuery query);

}  // namespace tarn::web
