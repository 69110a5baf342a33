/*
 * Serves the home page. A blocking job asks the video worker for the latest records, filters them
 * into rows and renders the template. The request's coroutine awaits that job and turns its result
 * into the page or an error answer.
 */
#include "tarn_web/web/index.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/view.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view left_out_kind = "伦理";

// The common data is built on the request's task and moved into the job, so the lambda owns it on
// the pool thread.
boost::asio::awaitable<AppResult<std::string>> render_index(const UserSession& user_session) {
  // Whatever the address: the home page's own.
  Com com = build_com("/", user_session, "");
  // The records and the render in one blocking job, so the page leaves the request's thread once.
  auto job = [com = std::move(com)]() mutable -> AppResult<std::string> {
    auto latest = vod_latest_task();
    // A failure from the worker is wrapped as an AppError and nothing is rendered.
    if (!latest) return std::unexpected(AppError(std::move(latest.error())));
    IndexPage page{.com = std::move(com), .vod_lists = {.last_updated = latest_index_vods(*latest)}};
    return render_public_page_now("index.html", PageData(std::move(page)));
  };
  auto rendered = blocking_task(std::move(job));
  co_return co_await std::move(rendered);
}

}  // namespace

std::vector<IndexVod> latest_index_vods(const lib::SharedDetails& records) {
  std::vector<IndexVod> rows;
  // Takes the smaller of the two sizes, so a short reply does not reserve 100 slots.
  rows.reserve(std::min(records.size(), home_list_size));
  for (const auto& record : records) {
    // The count is checked before the filter, so at most `home_list_size` rows are kept and the
    // later records are never read.
    if (rows.size() == home_list_size) break;
    const lib::Data& data = record->data;
    std::string kind = shown_kind(data);
    // A substring match: a kind that holds the text anywhere is dropped. Dropped records do not
    // count toward the cap, so when more than 10 of the 110 are dropped, fewer than 100 rows come
    // back.
    if (kind.find(left_out_kind) != std::string::npos) continue;
    rows.push_back({
        .id = record->id.text(),
        .title = record->title,
        .updated = record->updated,
        .poster = data.poster,
        .summary = data.summary,
        .memo = data.memo,
        .kind = std::move(kind),
        .tag = data.tag,
        .location = data.location,
        .language = data.language,
        .writer = data.writer,
        .director = data.director,
        .actor = data.actor,
        .douban = douban_view(data.douban),
    });
  }
  return rows;
}

lib::LibResult<lib::SharedDetails> vod_latest_task() {
  return lib::request_vod_shared_details([](lib::SharedDetailsReply reply) {
    return lib::VodMsg::PublicLatest{0, home_latest_limit, std::move(reply)};
  });
}

boost::asio::awaitable<Response> index_page(Request&, UserSession& user_session) {
  auto page = render_index(user_session);
  AppResult<std::string> html = co_await std::move(page);
  // Turns an error into the error answer and a string into the page.
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web
