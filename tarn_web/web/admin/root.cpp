/*
 * Answers /admin/ with a 303 and no page. It asks the resource worker, from the blocking pool, for
 * the newest crawled item. The video list is picked when one exists and the sites page otherwise;
 * a failed look-up goes to error_response.
 */
#include "tarn_web/web/admin/root.hpp"

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// On the blocking pool: the live crawled item updated last, if any.
lib::LibResult<std::vector<lib::Crawled>> latest_crawled() {
  // One row at offset zero is enough, since only whether the list is empty matters.
  return lib::request_crawled_list([](lib::CrawledListReply reply) {
    return lib::CrawledMsg::Latest{.offset = 0, .limit = 1, .reply = std::move(reply)};
  });
}

}  // namespace

boost::asio::awaitable<Response> admin_root(Request&, UserSession&) {
  auto task = blocking_task(latest_crawled);
  AppResult<std::vector<lib::Crawled>> latest = co_await std::move(task);
  if (!latest) {
    auto answer = error_response(std::move(latest.error()));
    co_return co_await std::move(answer);
  }
  co_return redirect_response(http::status::see_other, latest->empty() ? "/admin/vod/site/" : "/admin/vod/");
}

}  // namespace tarn::web
