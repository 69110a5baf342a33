/*
 * Builds the admin page of crawled items. crawled_page loads every site, one page of items and two
 * counts, awaiting each in turn; any failure ends the page. A non-empty keyword makes the items a
 * search, and no keyword gives the newest items. crawled_rows turns the items into table rows,
 * taking display fields from the detail JSON before the list JSON and each site title from the
 * loaded sites. crawled_get and crawled_post hand crawled_page to the shared admin list handlers.
 */
#include "tarn_web/web/admin/rsrc/crawled.hpp"

#include <algorithm>
#include <utility>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/admin/vod/index.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// The member `name` of a JSON object; a raw value keeps one member per name.
const lib::json::Value* member(const lib::json::RawJson& json, std::string_view name) {
  // A value that is not an object has no members. Otherwise the member found by name is taken.
  const auto* object = json.value().get<lib::json::Object>();
  if (!object) return nullptr;
  auto found = std::ranges::find(*object, name, &lib::json::Member::first);
  return found == object->end() ? nullptr : &found->second;
}

const std::int64_t* integer_member(const lib::json::RawJson& json, std::string_view name) {
  // A missing member, or one of another type, reads as null.
  const lib::json::Value* value = member(json, name);
  return value ? value->get<std::int64_t>() : nullptr;
}

const std::string* string_member(const lib::json::RawJson& json, std::string_view name) {
  const lib::json::Value* value = member(json, name);
  return value ? value->get<std::string>() : nullptr;
}

}  // namespace

std::string crawled_member_text(const lib::Crawled& item, std::string_view name) {
  // Detail data wins over list data. A member missing or not a string in both gives empty text.
  if (const std::string* text = string_member(item.data.detail.json, name)) return *text;
  if (const std::string* text = string_member(item.data.list.json, name)) return *text;
  return {};
}

std::int64_t crawled_douban_id(const lib::Crawled& item) {
  // For example, if the detail JSON lacks vod_douban_id and the list JSON holds 123, the result is
  // 123. 0 means none, and crawled_rows shows it as empty.
  if (const std::int64_t* id = integer_member(item.data.detail.json, "vod_douban_id")) return *id;
  if (const std::int64_t* id = integer_member(item.data.list.json, "vod_douban_id")) return *id;
  return 0;
}

std::vector<CrawledRow> crawled_rows(const std::vector<lib::Crawled>& items, const std::vector<lib::Site>& sites) {
  std::vector<CrawledRow> rows;
  // One row is made per item, in the order the database returned them.
  rows.reserve(items.size());
  for (const auto& item : items) {
    const std::int64_t douban_id = crawled_douban_id(item);
    // An item whose site is not among the loaded sites gets an empty site title.
    auto site = std::ranges::find(sites, item.site_id, &lib::Site::id);
    rows.push_back({
        .id = item.id.text(),
        .modified = item.modified,
        .created = item.created,
        .updated = item.updated,
        .title = item.title,
        .kind = crawled_member_text(item, "type_name"),
        .memo = crawled_member_text(item, "vod_remarks"),
        .site = {.title = site == sites.end() ? std::string() : site->title},
        .douban = {.id = douban_id == 0 ? std::string() : std::to_string(douban_id),
                   .score = crawled_member_text(item, "vod_douban_score")},
    });
  }
  return rows;
}

lib::LibResult<std::vector<lib::Crawled>> crawled_list_task(std::string kw, std::uint64_t offset, std::uint64_t limit) {
  // A non-empty keyword goes to the search request. kw is used as given, not trimmed, unlike the
  // log page.
  if (!kw.empty()) return lib::request_crawled_search(kw, offset, limit);
  // Without a keyword the newest items are listed. The callback captures by reference and builds
  // the Latest message from offset and limit.
  return lib::request_crawled_list([&](lib::CrawledListReply reply) {
    return lib::CrawledMsg::Latest{offset, limit, std::move(reply)};
  });
}

lib::LibResult<std::uint64_t> crawled_count_task(std::int64_t window) {
  // The count callback builds a Count message for the given window.
  return lib::request_crawled_count([&](lib::CountReply reply) {
    return lib::CrawledMsg::Count{window, std::move(reply)};
  });
}

boost::asio::awaitable<AppResult<std::string>> crawled_page(KwPageQuery query, UserSession session, std::string uri) {
  const std::uint64_t offset = query.o.value_or(0);
  const std::uint64_t limit = query.l.value_or(admin_list_limit);
  std::string kw = query.kw.value_or("");

  // The sites are loaded first because crawled_rows needs them for the site titles.
  auto load_sites = load_all_sites();
  AppResult<std::vector<lib::Site>> sites = co_await std::move(load_sites);
  if (!sites) co_return std::unexpected(std::move(sites.error()));
  // kw is copied into the lambda, so moving kw into the page later leaves the blocking task's copy
  // untouched.
  auto list = blocking_task([kw, offset, limit] { return crawled_list_task(kw, offset, limit); });
  AppResult<std::vector<lib::Crawled>> items = co_await std::move(list);
  if (!items) co_return std::unexpected(std::move(items.error()));
  // Two counts are taken, one over count_window_day and one over count_window_all, each on its own
  // blocking task.
  auto day = blocking_task([] { return crawled_count_task(count_window_day); });
  AppResult<std::uint64_t> count_day = co_await std::move(day);
  if (!count_day) co_return std::unexpected(std::move(count_day.error()));
  auto all = blocking_task([] { return crawled_count_task(count_window_all); });
  AppResult<std::uint64_t> count_all = co_await std::move(all);
  if (!count_all) co_return std::unexpected(std::move(count_all.error()));

  // Designated initializers are evaluated in order, so admin_list_title reads kw before the kw
  // field moves it.
  CrawledListPage page{.com = build_com_from_uri(uri, session, admin_list_title(kw, offset, "已采集资源")),
                       .offset_prev = offset_prev(offset, limit),
                       .offset_next = offset_next(offset, limit, items->size()),
                       .kw = std::move(kw),
                       .count_last_24_hours = *count_day,
                       .count_all = *count_all,
                       .vods = crawled_rows(*items, *sites)};
  // The rendered page uses rsrc/index.html with its built-in copy as the fallback template.
  auto render =
      render_admin_page(BuiltinBase::Admin, "rsrc/index.html", builtin::rsrc_index_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

boost::asio::awaitable<Response> crawled_get(Request& request, UserSession& user_session, KwPageQuery query) {
  // This is not a coroutine itself. It returns admin_list_get's awaitable, with crawled_page as
  // the page builder.
  return admin_list_get(crawled_page, request, user_session, std::move(query));
}

boost::asio::awaitable<Response> crawled_post(Request& request, UserSession& user_session, KwPageQuery query,
                                              IdsActionForm form) {
  // The POST of ids and an action goes through admin_list_post, which also takes crawled_page to
  // render the page.
  return admin_list_post(crawled_page, request, user_session, std::move(query), std::move(form));
}

}  // namespace tarn::web
