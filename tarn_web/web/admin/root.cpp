#include "tarn_web/web/admin/root.hpp"

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// On the blocking pool: the live crawled item updated last, if any.
lib::LibResult<std::vector<lib::Crawled>> latest_crawled() {
  auto reply = make_reply<lib::LibResult<std::vector<lib::Crawled>>>();
  return lib::request_crawled_list(lib::CrawledMsg::Latest{.offset = 0, .limit = 1, .reply = std::move(reply.first)},
                                   std::move(reply.second));
}

}  // namespace

boost::asio::awaitable<AppResult<std::string_view>> admin_root_location() {
  auto task = blocking_task(latest_crawled);
  AppResult<std::vector<lib::Crawled>> latest = co_await std::move(task);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  co_return latest->empty() ? admin_site_path : admin_vod_path;
}

}  // namespace tarn::web
