/*
 * Serves one page of the public search. `render_search` checks the keyword length, then runs the
 * search on the blocking pool. It turns the answer into page offsets and result rows, or into a
 * message when the keyword is too long or the search was interrupted. Other failures skip the
 * render. `vod_search_page` passes the rendered HTML or the error to `respond_page`.
 */
#include "tarn_web/web/vod/search.hpp"

#include <limits>
#include <utility>

#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/view.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// The search's own database failures are shown as database errors, like those of the web database.
AppError search_error(AppError error) {
  // Only catalogue errors that carry a database error are rewritten; every other error comes back
  // unchanged.
  if (const auto* lib = std::get_if<AppError::TarnLib>(&error.value)) {
    if (const auto* db = lib->error.database()) return AppError::Database{*db};
  }
  return error;
}

bool out_of_time(const AppError& error) {
  const auto* lib = std::get_if<AppError::TarnLib>(&error.value);
  const auto* db = lib ? lib->error.database() : nullptr;
  // A database interrupt is what counts as a search out of its time budget.
  return db != nullptr && db->is_interrupt();
}

boost::asio::awaitable<AppResult<std::string>> render_search(const Request& request, const UserSession& user_session,
                                                             SearchQuery query) {
  // A missing `o` means the first page.
  const std::uint64_t offset = query.o.value_or(0);
  SearchOffsets offsets;
  std::vector<SearchVod> vods;
  std::string err_msg;
  // A refused keyword never reaches the database, so the offsets stay 0 and the results stay
  // empty.
  if (auto checked = lib::check_keyword_length(query.kw); !checked) {
    // Ours to refuse and the visitor's to shorten: the page says so where its results would be.
    err_msg = checked.error().text();
  } else {
    auto search = blocking_task([kw = query.kw, offset] { return vod_public_search_task(kw, offset); });
    AppResult<std::vector<lib::Detail>> found = co_await std::move(search);
    if (found) {
      // The offsets come from the answer's size, taken before the records are moved out.
      offsets = search_offsets(offset, found->size());
      vods = search_vods(std::move(*found));
    } else if (out_of_time(found.error())) {
      err_msg = search_too_broad;
    } else {
      // Any other failure returns before the render, so `respond_page` answers it.
      co_return std::unexpected(search_error(std::move(found.error())));
    }
  }
  SearchPage page{.com = build_com_from_uri(request.target(), user_session, query.kw),
                  .kw = query.kw,
                  .offset_prev = offsets.prev,
                  .offset_next = offsets.next,
                  .vods = std::move(vods),
                  .err_msg = std::move(err_msg)};
  auto render = render_search_page(std::move(page));
  co_return co_await std::move(render);
}

}  // namespace

SearchOffsets search_offsets(std::uint64_t offset, std::size_t answered) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  SearchOffsets offsets;
  // For offset 20 with 20 answered, next is 40. With fewer than 20 answered, next stays 0. Near
  // the top of the range, next saturates at the maximum instead of wrapping.
  if (answered >= search_page_size) offsets.next = offset > max - search_page_size ? max : offset + search_page_size;
  // Offset 30 gives prev 10, while offset 10 gives 0, which is the same value as the first page.
  if (offset >= search_page_size) offsets.prev = offset - search_page_size;
  return offsets;
}

std::vector<SearchVod> search_vods(std::vector<lib::Detail> records) {
  std::vector<SearchVod> vods;
  vods.reserve(records.size());
  for (auto& record : records) {
    lib::Data& data = record.data;
    // The kind is read before `data`'s fields are moved into the row.
    std::string kind = shown_kind(data);
    vods.push_back({
        .id = record.id.text(),
        .title = std::move(record.title),
        .poster = std::move(data.poster),
        .memo = std::move(data.memo),
        .summary = std::move(data.summary),
        .kind = std::move(kind),
        .updated = record.updated,
        .douban = douban_view(data.douban),
    });
  }
  return vods;
}

lib::LibResult<std::vector<lib::Detail>> vod_public_search_task(std::string keyword, std::uint64_t offset) {
  // The page size is also the limit passed to the search.
  return lib::request_vod_search(lib::public_detail_search, keyword, offset, search_page_size);
}

boost::asio::awaitable<Response> vod_search_page(Request& request, UserSession& user_session, SearchQuery query) {
  auto page = render_search(request, user_session, std::move(query));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web
